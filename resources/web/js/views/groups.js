// The voice-group strip: which groups are selected and edited, their voices, unison, copy and paste.
import { html } from '../html.js';
import { gesture } from '../bridge.js';
import { obj, arr, int, bool, groupsOf, targetsOf, selectedOf, fieldsSame } from '../snap.js';
import { Switch, useSnapshotField } from '../ui/controls.js';
import { useSnapshot } from './use-snapshot.js';

const sameMarks = fieldsSame('preset', 'ui', 'hasCopiedGroup');

// Drawn again when what it shows changed: the groups' voices, channels and unison (not their sound),
// the preset's marks, the selection and the copied group.
function sameStrip(a, b) {
    if (!sameMarks(a, b)) return false;
    const x = obj(a);
    const y = obj(b);
    if (x.groups === y.groups) return true;
    for (let i = 0; i < 6; ++i) {
        const g = obj(arr(x.groups)[i]);
        const h = obj(arr(y.groups)[i]);
        if (g.voices !== h.voices || g.channel !== h.channel || g.unison !== h.unison) return false;
    }
    return true;
}

export function GroupStrip({ store }) {
    const snap = useSnapshot(store, sameStrip);
    const s = obj(snap);
    const groups = groupsOf(s);
    const preset = obj(s.preset);
    const dirty = arr(preset.groupDirty);
    const selected = selectedOf(s);
    const targets = targetsOf(s);
    const first = targets[0];
    const owner = voiceOwners(groups);
    const link = bool(preset.link);

    return html`<div>
        <div class="side-title" id="groups-title">Voice groups${link ? html` <span class="badge" title="Edits go to every linked group">linked</span>` : null}</div>
        <div class="groups" role="group" aria-labelledby="groups-title">
            ${groups.map((g, i) => {
                const voices = arr(g.voices).filter(Number.isInteger);
                const isSel = selected.includes(i);
                const isTarget = targets.includes(i) && snap;
                const info = [
                    voices.length ? `voice${voices.length > 1 ? 's' : ''} ${voices.map((v) => v + 1).join(', ')}` : 'no voices',
                    `ch ${int(g.channel, 0)}`,
                    bool(g.unison) ? 'unison' : '',
                ].filter(Boolean).join(' \u00b7 ');
                // One name for screen readers, the visible text first; the marks beside it are signs only.
                const name = [`Group ${i + 1} ${info}`, isTarget ? 'edited' : '', dirty[i] === true ? 'changed' : '']
                    .filter(Boolean)
                    .join(', ');
                return html`<button class=${`group-card${isTarget ? ' target' : ''}`} aria-pressed=${isSel ? 'true' : 'false'}
                    data-group=${i} aria-label=${name}
                    title="Click to edit this group; Shift-click or Ctrl-click adds it to the selection"
                    onClick=${(e) => gesture({ type: 'selectGroup', index: i, add: e.shiftKey || e.ctrlKey || e.metaKey })}>
                    <span class="group-name">Group ${i + 1}${isTarget
                        ? html`<span class="target-mark" aria-hidden="true" title="Edited: the editor shows and changes this group"> \u25C6</span>`
                        : null}</span>${' '}<span>${dirty[i] === true
                        ? html`<span class="dirty-mark" aria-hidden="true" title="Changed since the preset was stored">\u25CF</span>`
                        : null}</span>${' '}<span class="group-info">${info}</span>
                </button>`;
            })}
        </div>
        <div class="group-tools">
            ${[
                [`Copy ${first + 1}`, `copy the sound of voice group ${first + 1}`, !snap, { type: 'copyGroup', group: first }],
                [`Paste into ${first + 1}`, `replace the sound of voice group ${first + 1} by the copied one; its voices stay`,
                    !bool(s.hasCopiedGroup), { type: 'pasteGroup', group: first }],
            ].map(([label, hint, off, g]) => html`<button class="btn small" disabled=${off} aria-label=${`${label}: ${hint}`}
                title=${`${label}: ${hint}`} onClick=${() => gesture(g)}>${label}</button>`)}
        </div>
        <div class="group-tools">
            <${Switch} label=${`Unison ${first + 1}`} keyName="groupUnison" on=${bool(groups[first].unison)}
                hint=${`the voices of voice group ${first + 1} play in unison`}
                onSet=${(v) => gesture({ type: 'groupUnison', group: first, on: v === 1 })} />
            <${Switch} label="Unison all" keyName="unison" on=${bool(preset.unison)} hint="unison for the whole preset"
                onSet=${(v) => gesture({ type: 'unison', on: v === 1 })} />
        </div>
        <div class="side-title" id="voices-title">Voices</div>
        <table class="voice-table" aria-labelledby="voices-title"><tbody>
            ${owner.map(
                (g, v) => html`<tr>
                    <td><label for=${`voice-${v}`}>Voice ${v + 1}</label></td>
                    <td><${VoiceSelect} voice=${v} group=${g} /></td>
                </tr>`,
            )}
        </tbody></table>
    </div>`;
}

function VoiceSelect({ voice, group }) {
    const field = useSnapshotField(String(group));
    return html`<select id=${`voice-${voice}`} value=${String(group)} ref=${field.ref}
        onChange=${(e) => {
            field.edited();
            gesture({ type: 'assignVoice', voice, group: Number(e.currentTarget.value) });
        }}>
        <option value="-1">none</option>
        ${[0, 1, 2, 3, 4, 5].map((i) => html`<option value=${String(i)}>Group ${i + 1}</option>`)}
    </select>`;
}

// The group each voice belongs to (the highest, as the instrument counts it), -1 for none.
function voiceOwners(groups) {
    const owner = [-1, -1, -1, -1, -1, -1];
    groups.forEach((g, i) => {
        for (const v of arr(g.voices)) if (Number.isInteger(v) && v >= 0 && v < 6) owner[v] = i;
    });
    return owner;
}
