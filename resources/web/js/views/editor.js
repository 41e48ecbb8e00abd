// The editor view: the preset header, the sound editor and modulation matrix of the edited group, and
// the preset's and instrument's settings.
import { html, useState } from '../html.js';
import { call, gesture } from '../bridge.js';
import { obj, arr, str, int, bool, targetsOf, hasSound, fieldsSame, editedGroupOf } from '../snap.js';
import { useSnapshot } from './use-snapshot.js';
import { SoundEditor } from './sound.js';
import { ModMatrix } from './matrix.js';
import { Settings } from './settings.js';

const slotText = (bank, sub, num) => `${bank + 1}.${sub + 1}.${num + 1}`;

// The name stored in a slot, from the library, or "" when it is empty or unknown.
async function slotName(bank, sub, num) {
    try {
        const lib = await call('requestLibrary');
        const e = arr(obj(lib).entries).find((x) => x && x.bank === bank && x.sub === sub && x.num === num);
        return e && !e.empty ? str(e.name) : '';
    } catch {
        return '';
    }
}

// Writes the edit buffer into a slot after asking; without a slot, into the one it came from.
export async function writePreset(snap, ctx, slot) {
    const preset = obj(obj(snap).preset);
    const name = str(preset.name, 'the sound');
    const target = slot ?? { bank: int(preset.bank), sub: int(preset.sub), preset: int(preset.num) };
    const where = slotText(target.bank, target.sub, target.preset);
    const old = await slotName(target.bank, target.sub, target.preset);
    const ok = await ctx.confirmAction({
        title: `Write to slot ${where}?`,
        message: old
            ? `"${name}" replaces "${old}", which is stored in slot ${where} now. That sound is lost unless it is saved elsewhere.`
            : `"${name}" is stored in slot ${where}.`,
        confirmLabel: `Write to ${where}`,
    });
    if (!ok) return false;
    await ctx.gesture(slot ? { type: 'write', bank: slot.bank, sub: slot.sub, preset: slot.preset } : { type: 'write' });
    return true;
}

// Ctrl+S: the current slot, or the slot choice when the edit buffer names none.
export function writeToCurrentSlot(snap, ctx) {
    const preset = obj(obj(snap).preset);
    if (typeof preset.slot === 'string' && preset.slot) writePreset(snap, ctx);
    else document.getElementById('write-bank')?.focus();
}

function SlotPick({ value, onChange }) {
    const part = (key, label) => html`<select id=${`write-${key}`} aria-label=${label} value=${String(value[key])}
        onChange=${(e) => onChange({ ...value, [key]: Number(e.currentTarget.value) })}>
        ${[0, 1, 2, 3, 4, 5].map((i) => html`<option value=${String(i)}>${i + 1}</option>`)}
    </select>`;
    return html`<span class="slot-pick" role="group" aria-label="Target slot">${part('bank', 'Bank')}.${part('sub', 'Sub-bank')}.${part('preset', 'Preset')}</span>`;
}

// A label whose button keeps the width of its widest form ("Undo (50)"), so the buttons after it
// stay where the hand expects them.
function SteadyLabel({ text, widest }) {
    return html`<span class="steady"><span>${text}</span><span class="steady-widest" aria-hidden="true">${widest}</span></span>`;
}

// Init, Init group and Reload replace the sound in the edit buffer; undo cannot bring it back. While
// it holds changes that are in no slot, they ask first and name what goes.
async function replaceSound(kind, snap, ctx) {
    const s = obj(snap);
    const preset = obj(s.preset);
    const name = str(preset.name) || 'the sound';
    const slot = str(preset.slot);
    const from = slot ? ` since it was stored in slot ${slot}` : '';
    const groups = targetsOf(s).map((t) => `voice group ${t + 1}`).join(', ');
    const questions = {
        init: {
            title: 'Replace the whole sound by the initial preset?',
            message: `"${name}" has changes${from}. Init replaces the sound of every group, and those changes are lost; undo cannot bring them back.`,
            confirmLabel: 'Init and lose the changes',
            gesture: { type: 'init', all: true },
        },
        initGroup: {
            title: `Replace ${groups} by the initial preset?`,
            message: `"${name}" has changes${from}. Init group replaces the sound of ${groups}, and the changes there are lost (the other groups keep theirs); undo cannot bring them back.`,
            confirmLabel: 'Init and lose the changes',
            gesture: { type: 'init', all: false },
        },
        reload: {
            title: slot ? `Reload slot ${slot}?` : 'Reload the stored sound?',
            message: `"${name}" goes back to the sound stored${slot ? ` in slot ${slot}` : ''}: its changes since then are lost, and undo cannot bring them back.`,
            confirmLabel: 'Reload and lose the changes',
            gesture: { type: 'reload' },
        },
    };
    const q = questions[kind];
    if (bool(preset.dirty) && !(await ctx.confirmAction(q))) return false;
    await ctx.gesture(q.gesture);
    return true;
}

// The undo button follows the undo count alone: most edits change nothing else of the header.
const undoSame = fieldsSame('undo', 'connection');

function UndoButton({ store }) {
    const s = obj(useSnapshot(store, undoSame));
    const undo = int(s.undo);
    return html`<button class="btn" disabled=${s.connection !== 'connected' || undo === 0} onClick=${() => gesture({ type: 'undo' })}
        title="Take back the last edit (Ctrl+Z)"><${SteadyLabel} text=${undo ? `Undo (${undo})` : 'Undo'} widest="Undo (50)" /></button>`;
}

// Drawn again when the fields it shows changed; its buttons act on the latest snapshot.
const headerSame = fieldsSame('preset', 'session', 'connection', 'initAvailable', 'synced');

function PresetHeader({ ctx }) {
    const snap = useSnapshot(ctx.store, headerSame);
    const s = obj(snap);
    const preset = obj(s.preset);
    const session = obj(s.session);
    const connected = s.connection === 'connected';
    const has = typeof preset.name === 'string';
    const [target, setTarget] = useState(null);
    const slot = target ?? { bank: int(preset.bank), sub: int(preset.sub), preset: int(preset.num) };
    const canInit = connected && bool(s.initAvailable);
    const initWhy = bool(s.initAvailable) ? '' : ' (needs newer firmware, MPE off and the initial preset)';
    const stored = str(preset.slot) ? `slot ${str(preset.slot)}` : 'its slot';
    return html`<div>
        ${bool(session.pending)
            ? html`<div class="session-bar">
                  <span>The project holds ${session.name ? html`"<b>${str(session.name)}</b>"` : 'a sound'}${session.slot ? ` (slot ${str(session.slot)})` : ''}, which differs from TARVEN's.</span>
                  <button class="btn primary small" disabled=${!connected} onClick=${() => gesture({ type: 'sendToDevice' })}>Send to TARVEN</button>
                  <button class="btn small" onClick=${() => gesture({ type: 'discardSession' })}>Keep TARVEN's</button>
              </div>`
            : null}
        <div class="preset-header">
            <div class="preset-title">
                <div class="preset-name" data-testid="preset-name" title=${has ? str(preset.name) : null}>${has ? str(preset.name) || 'Untitled' : html`<span class="empty">no preset read yet</span>`}</div>
                <div class="preset-slot">${has ? html`slot <span data-testid="preset-slot">${str(preset.slot)}</span>` : ''}
                    ${bool(preset.dirty)
                        ? html` <span class="dirty-mark" title=${`Changed since it was stored in ${stored}`} aria-hidden="true">\u25CF</span> <span title=${`Changed since it was stored in ${stored}`}>edited</span>`
                        : null}
                    ${bool(s.synced) ? '' : html` <span class="badge warn">not in step</span>`}</div>
            </div>
            <div class="toolbar" role="group" aria-label="The sound">
                <${UndoButton} store=${ctx.store} />
                <button class="btn" disabled=${!connected || !has} onClick=${() => replaceSound('reload', ctx.store.get(), ctx)}
                    title=${`Back to the sound stored in ${stored}`}>Reload</button>
                <button class="btn" disabled=${!canInit} onClick=${() => replaceSound('init', ctx.store.get(), ctx)}
                    title=${`Replace the whole sound by the initial preset${initWhy}`}>Init</button>
                <button class="btn" disabled=${!canInit} onClick=${() => replaceSound('initGroup', ctx.store.get(), ctx)}
                    title=${`Replace the edited groups by the initial preset's first group${initWhy}`}>Init group</button>
                <button class="btn" disabled=${!connected} onClick=${() => gesture({ type: 'sync' })}
                    title="Read the sound from TARVEN again">Sync</button>
            </div>
            <div class="toolbar">
                <${SlotPick} value=${slot} onChange=${setTarget} />
                <button class="btn primary" disabled=${!connected || !has} data-testid="write"
                    onClick=${() => writePreset(ctx.store.get(), ctx, slot)} title="Ctrl+S writes to the current slot">Write to ${slotText(slot.bank, slot.sub, slot.preset)}</button>
            </div>
        </div>
    </div>`;
}

// What the editor shows itself: the edit targets and whether the edited group's sound is there. Each
// part below follows the store for its own part of the snapshot.
const editorFieldsSame = fieldsSame('ui', 'connection');
const editorSame = (a, b) => editorFieldsSame(a, b) && hasSound(editedGroupOf(a)) === hasSound(editedGroupOf(b));

export function EditorView({ ctx }) {
    const snap = useSnapshot(ctx.store, editorSame);
    const s = obj(snap);
    const targets = targetsOf(s);
    const group = editedGroupOf(s);
    const connected = s.connection === 'connected';
    return html`<div>
        <${PresetHeader} ctx=${ctx} />
        ${!snap
            ? html`<div class="status-line muted">Waiting for the program to send the instrument's state.</div>`
            : !hasSound(group)
              ? html`<div class="status-line muted">${connected ? 'Reading the sound from TARVEN.' : 'The sound appears here once TARVEN is connected.'}</div>`
              : null}
        <div class="status-line">
            Editing <b>${targets.map((t) => `group ${t + 1}`).join(', ')}</b>
            ${targets.length > 1 ? html`<span class="muted"> (shown: group ${targets[0] + 1})</span>` : null}
        </div>
        <${SoundEditor} store=${ctx.store} />
        <${ModMatrix} store=${ctx.store} />
        <${Settings} store=${ctx.store} />
    </div>`;
}
