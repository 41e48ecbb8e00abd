// The library: the 216 slots as 6 banks x 6 sub-banks x 6 presets, the slot gestures, import,
// export, backup, restore and the factory reset. Slots come from the "requestLibrary" reply,
// everything else from the snapshot.
import { ensureStyles } from '../ui/styles.js';
import { html, render, useState, useEffect, useLayoutEffect, useRef, useMemo } from '../html.js';

import {
    entriesBySlot,
    parseSlot,
    quoted,
    slotIndex,
    slotLabel,
    SLOTS,
    slotTriple,
    slotWords,
} from './slots.js';
import { Bar } from '../ui/progress.js';
import { useStore } from './use-snapshot.js';
import { statusLine } from '../store.js';
import { announce, tell } from '../ui/announce.js';
import { taskText } from './status.js';

const TRANSFER = {
    copy: { type: 'slotCopy', verb: 'Copy', done: 'copies' },
    move: { type: 'slotMove', verb: 'Move', done: 'moves' },
    swap: { type: 'slotSwap', verb: 'Swap', done: 'swaps' },
};

const slotArgs = (index) => slotTriple(index);

function backupName(now) {
    const p = (n) => String(n).padStart(2, '0');
    return `tarven_backup_${now.getFullYear()}-${p(now.getMonth() + 1)}-${p(now.getDate())}.trvn-backup`;
}

// DOS date and time of the archive entries, in local time as zip tools expect.
function dosStamp(now) {
    const year = Math.max(1980, now.getFullYear());
    return {
        dosDate: ((year - 1980) << 9) | ((now.getMonth() + 1) << 5) | now.getDate(),
        dosTime: (now.getHours() << 11) | (now.getMinutes() << 5) | Math.floor(now.getSeconds() / 2),
    };
}

function LibraryView({ ctx }) {
    const { store, call, gesture, confirmAction } = ctx;
    const snap = useStore(store);
    const lib = (snap && snap.library) || {};
    const connected = !!snap && snap.connection === 'connected';
    const [reply, setReply] = useState(null);
    const [selected, setSelected] = useState(-1);
    const [bank, setBank] = useState(0);
    const [dragMode, setDragMode] = useState('copy');
    const [pick, setPick] = useState(null); // {mode, from}: choosing a destination by keyboard
    const [menu, setMenu] = useState(null); // {index, x, y}: the open action menu and where it opens
    const [pending, setPending] = useState(() => new Set());
    const [imports, setImports] = useState([]); // [{name, data, target}]
    const line = useStore(statusLine);
    const wantedExport = useRef(null); // {kind: 'slot' | 'backup', words}
    const seenExport = useRef(lib.exportSeq);
    const gridRef = useRef(null);

    const slots = useMemo(() => entriesBySlot(reply), [reply]);
    const currentSlot = snap && snap.preset && snap.preset.slot ? parseSlot(snap.preset.slot) : -1;
    const sel = selected >= 0 ? selected : currentSlot >= 0 ? currentSlot : 0;
    const entry = slots.get(sel);
    const taskRunning = !!lib.task;

    const refresh = () =>
        call('requestLibrary').then(
            (r) => r && typeof r === 'object' && setReply(r),
            () => {},
        );

    // Asks the core to keep the list read; once per connection.
    const askedFor = useRef(false);
    useEffect(() => {
        if (!connected) {
            askedFor.current = false;
            return;
        }
        if (!askedFor.current) {
            askedFor.current = true;
            gesture({ type: 'manifest' });
        }
    }, [connected]);

    useEffect(() => {
        refresh();
    }, [lib.version, lib.loaded]);

    // A slot the page changed is shown as expected until a list read after the queue went idle.
    const versionAtIdle = useRef(lib.version);
    useEffect(() => {
        if (lib.busy || taskRunning) return;
        if (lib.version !== versionAtIdle.current) {
            versionAtIdle.current = lib.version;
            setPending(new Set());
        }
    }, [lib.version, lib.busy, taskRunning]);

    // An export the page asked for arrives through the export fields; only then is it saved.
    useEffect(() => {
        if (lib.exportSeq === undefined || lib.exportSeq === seenExport.current) return;
        seenExport.current = lib.exportSeq;
        const wanted = wantedExport.current;
        if (!wanted) return;
        wantedExport.current = null;
        call('requestLibrary').then(async (r) => {
            if (!r || !r.export || !r.export.data) return;
            setReply(r);
            const name = r.export.fileName;
            // What the core said of the backup (its preset count and any slots it could not read).
            const read = /^backup of (.*) done(.*)$/.exec(statusLine.get().text);
            tell(`Saving ${name}: choose where in the save dialog`);
            const ok = await call('saveFile', name, r.export.data).catch(() => false);
            // "false" is a closed dialog or a failed write: the answer does not tell them apart.
            const notSaved = 'the save dialog was closed without a file, or the file could not be written';
            if (wanted.kind === 'slot')
                tell(
                    ok
                        ? `Exported ${wanted.words} into the file chosen in the save dialog (proposed: ${name})`
                        : `Export of ${wanted.words}: nothing was saved (${notSaved})`,
                );
            else
                tell(
                    ok
                        ? `The backup${read ? ` of ${read[1]}` : ''} is saved in the file chosen in the save dialog (proposed: ${name})${read ? read[2] : ''}`
                        : `The backup was read but nothing was saved (${notSaved}); back up again to keep it`,
                );
        });
    }, [lib.exportSeq]);

    const send = (g, touched = []) => {
        if (touched.length) setPending((p) => new Set([...p, ...touched]));
        gesture(g);
    };

    const select = (i, focus) => {
        setSelected(i);
        setBank(Math.floor(i / 36));
        if (!focus) return;
        // At once when the cell is shown, so a quick run of arrow keys moves one cell per key;
        // a cell on another bank is there after the redraw.
        const find = () => gridRef.current && gridRef.current.querySelector(`[data-slot="${i}"]`);
        const now = find();
        if (now) now.focus();
        else requestAnimationFrame(() => find() && find().focus());
    };

    const holds = (i) => {
        const e = slots.get(i);
        return e && !e.empty ? e : null;
    };

    async function transfer(mode, from, to) {
        setPick(null);
        if (from === to || from < 0 || to < 0) return;
        const t = TRANSFER[mode];
        const lost = mode !== 'swap' && holds(to);
        if (lost) {
            const extra = mode === 'move' ? ` ${slotLabel(from)} becomes empty.` : '';
            const ok = await confirmAction({
                title: `${t.verb} ${slotLabel(from)} to ${slotLabel(to)}?`,
                message: `This replaces ${slotWords(to, lost)}; that preset is lost.${extra}`,
                confirmLabel: `${t.verb} and replace`,
            });
            if (!ok) return;
        }
        const dest = slotTriple(to);
        send({ type: t.type, ...slotArgs(from), toBank: dest.bank, toSub: dest.sub, toPreset: dest.preset }, [
            from,
            to,
        ]);
        select(to);
    }

    async function load(i) {
        if (snap && snap.preset && snap.preset.dirty) {
            const ok = await confirmAction({
                title: `Load ${slotWords(i, holds(i))}?`,
                message:
                    'The current sound has changes that are not written to a slot; loading another preset loses them.',
                confirmLabel: 'Load and lose the changes',
            });
            if (!ok) return;
        }
        send({ type: 'loadSlot', ...slotArgs(i) });
    }

    async function writeHere(i) {
        const lost = holds(i);
        if (lost) {
            const ok = await confirmAction({
                title: `Write the current sound into ${slotLabel(i)}?`,
                message: `This replaces ${slotWords(i, lost)}; that preset is lost.`,
                confirmLabel: 'Write and replace',
            });
            if (!ok) return;
        }
        send({ type: 'write', ...slotArgs(i) }, [i]);
    }

    async function remove(i) {
        const e = holds(i);
        if (!e) return;
        const ok = await confirmAction({
            title: `Delete ${slotWords(i, e)}?`,
            message: `The preset ${quoted(e.name || 'unnamed')} in ${slotLabel(i)} is erased from TARVEN.`,
            confirmLabel: 'Delete',
        });
        if (ok) send({ type: 'slotDelete', ...slotArgs(i) }, [i]);
    }

    function exportSlot(i) {
        if (!holds(i)) return;
        wantedExport.current = { kind: 'slot', words: slotWords(i, holds(i)) };
        send({ type: 'slotExport', ...slotArgs(i) });
    }

    function saveMeta(i, form) {
        const e = slots.get(i) || {};
        const g = { type: 'slotMeta', ...slotArgs(i) };
        if (form.name !== (e.name || '')) g.name = form.name;
        if (form.author !== (e.author || '')) g.author = form.author;
        if (form.category !== (e.category | 0)) g.category = form.category;
        if (form.description !== (e.description || '')) g.description = form.description;
        if (Object.keys(g).length > 4) send(g, [i]);
    }

    // Files to import get consecutive slots from the selected one; each can be changed before importing.
    function addImports(files) {
        setImports((list) => {
            const taken = new Set(list.map((f) => f.target));
            let next = list.length ? Math.max(...list.map((f) => f.target)) + 1 : sel;
            const added = files.map((f) => {
                while (taken.has(next) && next < SLOTS - 1) next++;
                const target = Math.min(next, SLOTS - 1);
                taken.add(target);
                next = target + 1;
                return { name: f.name, data: f.data, target, text: slotLabel(target) };
            });
            return [...list, ...added];
        });
    }

    async function addFile() {
        const r = await call('openFile', 'trvn');
        if (r && r.data) addImports([r]);
    }

    async function addFolder() {
        const r = await call('openFolder');
        if (!Array.isArray(r)) return;
        if (!r.length) return tell('the folder holds no .trvn files', true);
        addImports(r.slice(0, SLOTS));
    }

    async function runImport() {
        const targets = imports.map((f) => parseSlot(f.text));
        if (targets.some((t) => t < 0))
            return tell('every file needs a slot written as bank.sub.preset, for example 1.2.3', true);
        if (new Set(targets).size !== targets.length) return tell('two files are set to the same slot', true);
        const lost = targets.filter((t) => holds(t));
        if (lost.length) {
            const ok = await confirmAction({
                title: `Import ${imports.length} ${imports.length === 1 ? 'file' : 'files'}?`,
                message: `This replaces ${lost.map((t) => slotWords(t, holds(t))).join(', ')}; ${
                    lost.length === 1 ? 'that preset is' : 'those presets are'
                } lost.`,
                confirmLabel: 'Import and replace',
            });
            if (!ok) return;
        }
        const files = imports.map((f, k) => ({ data: f.data, fileName: f.name, ...slotTriple(targets[k]) }));
        if (files.length === 1) send({ type: 'slotImport', ...files[0] }, targets);
        else send({ type: 'slotImportBatch', files }, targets);
        setImports([]);
    }

    function backup() {
        const now = new Date();
        wantedExport.current = { kind: 'backup' };
        send({ type: 'backup', fileName: backupName(now), ...dosStamp(now) });
    }

    async function restore() {
        const r = await call('openFile', 'trvn-backup');
        if (!r || !r.data) return;
        const ok = await confirmAction({
            title: `Restore ${quoted(r.name)}?`,
            message:
                'Every preset in the backup is written into its slot, replacing what that slot holds on TARVEN now, ' +
                "and TARVEN's settings are replaced by the backup's. What is not in a backup is lost.",
            confirmLabel: 'Restore',
        });
        if (ok) send({ type: 'restore', data: r.data });
    }

    async function factoryReset() {
        const used = lib.used | 0;
        const ok = await confirmAction({
            title: 'Factory reset TARVEN?',
            message:
                `TARVEN erases all its presets (${used} of its ${SLOTS} slots ${used === 1 ? 'is' : 'are'} in use) and its settings, ` +
                'and puts back the presets and settings it came with. Back up first to keep them.',
            confirmLabel: 'Erase and reset',
        });
        if (ok) send({ type: 'factoryReset' });
    }

    function startPick(mode, from) {
        setMenu(null);
        setPick({ mode, from });
        announce(`Choose where to ${mode} ${slotLabel(from)} ${mode === 'swap' ? 'with' : 'to'}: select a slot and press Enter, or Escape to stop.`);
        select(from, true);
    }

    // The menu opens at the pointer (e, a pointer's event), or under the slot or the control el
    // when the keyboard asked.
    const menuAt = (i, e, el) => {
        if (e) return setMenu({ index: i, x: e.clientX, y: e.clientY });
        const at = (el || (gridRef.current && gridRef.current.querySelector(`[data-slot="${i}"]`)))?.getBoundingClientRect();
        setMenu({ index: i, x: at ? at.left : 0, y: at ? at.bottom : 0 });
    };

    function activate(i) {
        if (pick) transfer(pick.mode, pick.from, i);
        else select(i);
    }

    function onCellKey(e, i) {
        const moves = { ArrowLeft: -1, ArrowRight: 1, ArrowUp: -6, ArrowDown: 6 };
        if (e.key in moves) {
            e.preventDefault();
            const base = Math.floor(i / 36) * 36;
            const next = i + moves[e.key];
            if (next >= base && next < base + 36) select(next, true);
        } else if (e.key === 'PageUp' || e.key === 'PageDown') {
            e.preventDefault();
            const b = Math.floor(i / 36) + (e.key === 'PageDown' ? 1 : -1);
            if (b >= 0 && b < 6) select(b * 36 + (i % 36), true);
        } else if (e.key === 'Enter' || e.key === ' ') {
            e.preventDefault();
            if (pick) transfer(pick.mode, pick.from, i);
            else menuAt(i, null, e.currentTarget);
        } else if (e.key === 'Escape' && pick) {
            e.preventDefault();
            setPick(null);
        } else if (e.key === 'ContextMenu' || (e.key === 'F10' && e.shiftKey)) {
            e.preventDefault();
            select(i);
            menuAt(i, null, e.currentTarget);
        } else if (e.key === 'Delete') {
            e.preventDefault();
            remove(i);
        }
    }

    const onDrop = (e, to) => {
        e.preventDefault();
        e.currentTarget.classList.remove('drop-target');
        const from = parseInt(e.dataTransfer.getData('text/plain'), 10);
        if (!Number.isInteger(from)) return;
        const mode = e.shiftKey ? 'move' : e.altKey ? 'swap' : dragMode;
        transfer(mode, from, to);
    };

    const cell = (i) => {
        const e = slots.get(i);
        const empty = !e || e.empty;
        const classes = ['slot'];
        if (empty) classes.push('slot-empty');
        if (i === sel) classes.push('slot-selected');
        if (i === currentSlot) classes.push('slot-current');
        if (pending.has(i)) classes.push('slot-pending');
        if (pick && pick.from === i) classes.push('slot-source');
        const name = empty ? 'empty' : e.name || 'unnamed';
        const state = pending.has(i) ? ', waiting for TARVEN to confirm' : '';
        return html`<button
            type="button"
            class=${classes.join(' ')}
            data-slot=${i}
            role="gridcell"
            tabindex=${i === sel ? 0 : -1}
            aria-selected=${i === sel ? 'true' : 'false'}
            draggable=${!empty && connected ? 'true' : 'false'}
            onClick=${() => activate(i)}
            onDblClick=${() => !empty && !pick && load(i)}
            onContextMenu=${(ev) => {
                ev.preventDefault();
                select(i);
                // The context-menu key sends this too, with no pointer behind it.
                menuAt(i, ev.button === 2 ? ev : null, ev.currentTarget);
            }}
            onKeyDown=${(ev) => onCellKey(ev, i)}
            onDragStart=${(ev) => {
                ev.dataTransfer.setData('text/plain', String(i));
                ev.dataTransfer.effectAllowed = 'copyMove';
            }}
            onDragOver=${(ev) => {
                ev.preventDefault();
                ev.currentTarget.classList.add('drop-target');
            }}
            onDragLeave=${(ev) => ev.currentTarget.classList.remove('drop-target')}
            onDrop=${(ev) => onDrop(ev, i)}
        >
            <span class="slot-label">${slotLabel(i)}</span>
            <span class="slot-name">${name}</span>
            ${!empty && e.category ? html`<span class="slot-category">category ${e.category}</span>` : null}
            ${i === currentSlot ? html`<span class="slot-current-mark" title="The sound in the editor came from this slot">current</span>` : null}
            ${pending.has(i)
                ? html`<span class="slot-mark" aria-hidden="true" title="waiting for TARVEN">…</span><span class="sr-only">${state}</span>`
                : null}
        </button>`;
    };

    const rows = [];
    for (let sub = 0; sub < 6; sub++) {
        const cells = [];
        for (let p = 0; p < 6; p++) cells.push(cell(slotIndex(bank, sub, p)));
        rows.push(
            html`<div class="slot-row" role="row">
                <span class="slot-rowhead" role="rowheader">${bank + 1}.${sub + 1}</span>${cells}
            </div>`,
        );
    }

    // Its Cancel is in the status bar, which stays in view however far the view scrolls.
    const progress =
        taskRunning && lib.total > 0
            ? html`<div class="library-task">
                  <span class="library-task-text">${taskText(lib.task, lib.done, lib.total)}</span>
                  <${Bar} value=${lib.done} max=${lib.total} label=${`${lib.task} progress`} />
              </div>`
            : null;

    return html`<section class="library-view" aria-label="Library">
        <div class="library-main">
            <div class="library-head">
                <div class="tabs" role="tablist" aria-label="Banks">
                    ${[0, 1, 2, 3, 4, 5].map(
                        (b) =>
                            html`<button
                                type="button"
                                role="tab"
                                class="tab"
                                aria-selected=${b === bank ? 'true' : 'false'}
                                onClick=${() => setBank(b)}
                                onDragEnter=${() => setBank(b)}
                            >
                                Bank ${b + 1}
                            </button>`,
                    )}
                </div>
                <div class="segmented" role="radiogroup" aria-label="Dropping a slot on another">
                    ${Object.keys(TRANSFER).map(
                        (m) =>
                            html`<button
                                type="button"
                                role="radio"
                                aria-checked=${dragMode === m ? 'true' : 'false'}
                                onClick=${() => setDragMode(m)}
                            >
                                Drop ${TRANSFER[m].done}
                            </button>`,
                    )}
                </div>
            </div>
            <div class="library-note">
                ${!connected
                    ? 'No TARVEN connected: the slots show the last list read.'
                    : !lib.loaded
                      ? 'Reading the preset list…'
                      : `${lib.used | 0} of the ${SLOTS} slots are in use.`}
                <button type="button" class="btn small" disabled=${!connected}
                    onClick=${() => send({ type: 'manifest' })}>Read the list again</button>
            </div>
            ${pick
                ? html`<p class="library-pick">
                      ${`Choose where to ${pick.mode} ${slotLabel(pick.from)} ${
                          pick.mode === 'swap' ? 'with' : 'to'
                      }: select a slot and press Enter, or Escape to stop.`}
                  </p>`
                : null}
            <div class="slot-grid" role="grid" aria-label=${`Bank ${bank + 1}`} ref=${gridRef}>${rows}</div>
            <p class="library-hint">
                Drag a preset onto another slot (Shift moves, Alt swaps); Enter or right-click opens a slot's
                actions.
            </p>
            ${menu !== null
                ? html`<${SlotMenu}
                      index=${menu.index}
                      at=${menu}
                      entry=${slots.get(menu.index)}
                      canWrite=${!!(snap && snap.preset && snap.preset.name !== undefined)}
                      onClose=${() => setMenu(null)}
                      actions=${{
                          load: () => load(menu.index),
                          write: () => writeHere(menu.index),
                          copy: () => startPick('copy', menu.index),
                          move: () => startPick('move', menu.index),
                          swap: () => startPick('swap', menu.index),
                          export: () => exportSlot(menu.index),
                          remove: () => remove(menu.index),
                      }}
                  />`
                : null}
        </div>
        <aside class="library-side">
            <div
                class=${'library-status' + (line.error ? ' error-text' : '')}
                hidden=${!line.text && !(snap && snap.factoryResetting)}
            >
                ${line.text}
                ${snap && snap.factoryResetting ? html`<span> (factory reset running)</span>` : null}
            </div>
            ${progress}
            <${SlotPanel}
                key=${[
                    sel,
                    entry && entry.name,
                    entry && entry.author,
                    entry && entry.category,
                    entry && entry.description,
                ].join('\u0001')}
                index=${sel}
                entry=${entry}
                connected=${connected}
                canWrite=${!!(snap && snap.preset && snap.preset.name !== undefined)}
                onLoad=${() => load(sel)}
                onWrite=${() => writeHere(sel)}
                onExport=${() => exportSlot(sel)}
                onDelete=${() => remove(sel)}
                onMenu=${(e) => menuAt(sel, e.detail > 0 ? e : null, e.currentTarget)}
                onSave=${(form) => saveMeta(sel, form)}
            />
            <section class="panel" aria-label="Import">
                <h3 class="panel-title">Import</h3>
                <div class="panel-body">
                    <div class="toolbar">
                        <button type="button" class="btn" onClick=${addFile} disabled=${!connected}>
                            Add a file…
                        </button>
                        <button type="button" class="btn" onClick=${addFolder} disabled=${!connected}>
                            Add a folder…
                        </button>
                    </div>
                    ${imports.length
                        ? html`<ul class="import-list">
                                  ${imports.map(
                                      (f, k) =>
                                          html`<li>
                                              <span class="import-name">${f.name}</span>
                                              <label
                                                  >into
                                                  <input
                                                      class="slot-input"
                                                      aria-label=${`slot for ${f.name}`}
                                                      value=${f.text}
                                                      size="6"
                                                      onInput=${(ev) =>
                                                          setImports(
                                                              imports.map((g, j) =>
                                                                  j === k
                                                                      ? { ...g, text: ev.currentTarget.value }
                                                                      : g,
                                                              ),
                                                          )}
                                              /></label>
                                              ${holds(parseSlot(f.text))
                                                  ? html`<span class="import-warn"
                                                        >${`replaces ${quoted(holds(parseSlot(f.text)).name)}`}</span
                                                    >`
                                                  : null}
                                          </li>`,
                                  )}
                              </ul>
                              <div class="toolbar">
                                  <button
                                      type="button"
                                      class="btn primary"
                                      onClick=${runImport}
                                      disabled=${!connected || taskRunning}
                                  >
                                      Import ${imports.length} ${imports.length === 1 ? 'file' : 'files'}
                                  </button>
                                  <button type="button" class="btn" onClick=${() => setImports([])}>
                                      Clear
                                  </button>
                              </div>`
                        : html`<p class="muted">
                              Files go into the selected slot and the slots after it; change any slot before
                              importing.
                          </p>`}
                </div>
            </section>
            <section class="panel" aria-label="Backup and restore">
                <h3 class="panel-title">Backup and restore</h3>
                <div class="panel-body">
                    <div class="toolbar">
                        <button
                            type="button"
                            class="btn"
                            onClick=${backup}
                            disabled=${!connected || taskRunning}
                        >
                            Back up…
                        </button>
                        <button
                            type="button"
                            class="btn"
                            onClick=${restore}
                            disabled=${!connected || taskRunning}
                        >
                            Restore…
                        </button>
                        <button
                            type="button"
                            class="btn danger"
                            onClick=${factoryReset}
                            disabled=${!connected || taskRunning}
                        >
                            Factory reset…
                        </button>
                    </div>
                </div>
            </section>
        </aside>
    </section>`;
}

function SlotPanel({
    index,
    entry,
    connected,
    canWrite,
    onLoad,
    onWrite,
    onExport,
    onDelete,
    onMenu,
    onSave,
}) {
    const e = entry || {};
    const empty = !entry || entry.empty;
    const [form, setForm] = useState({
        name: e.name || '',
        author: e.author || '',
        category: e.category | 0,
        description: e.description || '',
    });
    const field = (key, value) => setForm({ ...form, [key]: value });
    return html`<section class="panel slot-panel" aria-label="Selected slot">
        <h3 class="panel-title">
            ${slotLabel(index)} <span class="slot-panel-name">${empty ? 'empty' : e.name || 'unnamed'}</span>
        </h3>
        <div class="panel-body">
            <div class="toolbar">
                <button type="button" class="btn" onClick=${onLoad} disabled=${!connected || empty}>
                    Load
                </button>
                <button type="button" class="btn" onClick=${onWrite} disabled=${!connected || !canWrite}>
                    Write current sound here
                </button>
                <button type="button" class="btn" onClick=${onExport} disabled=${!connected || empty}>
                    Export…
                </button>
                <button type="button" class="btn" onClick=${onDelete} disabled=${!connected || empty}>
                    Delete…
                </button>
                <button
                    type="button"
                    class="btn"
                    aria-haspopup="menu"
                    onClick=${onMenu}
                    disabled=${!connected}
                >
                    More…
                </button>
            </div>
            <form
                class="meta-form"
                onSubmit=${(ev) => {
                    ev.preventDefault();
                    onSave(form);
                }}
            >
                <label
                    >Name
                    <input
                        name="name"
                        maxlength="32"
                        value=${form.name}
                        onInput=${(ev) => field('name', ev.currentTarget.value)}
                /></label>
                <label
                    >Category
                    <input
                        name="category"
                        type="number"
                        min="0"
                        max="127"
                        value=${form.category}
                        onInput=${(ev) =>
                            field(
                                'category',
                                Math.max(0, Math.min(127, parseInt(ev.currentTarget.value, 10) || 0)),
                            )}
                /></label>
                <label
                    >Author
                    <input
                        name="author"
                        maxlength="16"
                        value=${form.author}
                        onInput=${(ev) => field('author', ev.currentTarget.value)}
                /></label>
                <label
                    >Description
                    <textarea
                        name="description"
                        maxlength="64"
                        rows="2"
                        value=${form.description}
                        onInput=${(ev) => field('description', ev.currentTarget.value)}
                    ></textarea>
                </label>
                <button type="submit" class="btn" disabled=${!connected}>Save name and description</button>
            </form>
        </div>
    </section>`;
}

function SlotMenu({ index, at, entry, canWrite, onClose, actions }) {
    const ref = useRef(null);
    // Kept inside the window: a menu opened near an edge opens towards the middle.
    const [place, setPlace] = useState({ left: at.x, top: at.y });
    useLayoutEffect(() => {
        const box = ref.current.getBoundingClientRect();
        setPlace({
            left: Math.max(4, Math.min(at.x, window.innerWidth - box.width - 4)),
            top: Math.max(4, at.y + box.height > window.innerHeight - 4 ? at.y - box.height : at.y),
        });
    }, [at.x, at.y]);
    const empty = !entry || entry.empty;
    const items = [
        ['load', 'Load', !empty],
        ['write', 'Write the current sound here…', canWrite],
        ['copy', 'Copy to…', !empty],
        ['move', 'Move to…', !empty],
        ['swap', 'Swap with…', true],
        ['export', 'Export…', !empty],
        ['remove', 'Delete…', !empty],
    ].filter((it) => it[2]);
    // Before the next key is handled: a key pressed right after the menu opens must reach the menu.
    useLayoutEffect(() => {
        const first = ref.current && ref.current.querySelector('[role="menuitem"]');
        if (first) first.focus();
    }, [index]);
    const onKey = (e) => {
        const list = [...ref.current.querySelectorAll('[role="menuitem"]')];
        const at = list.indexOf(document.activeElement);
        if (e.key === 'ArrowDown' || e.key === 'ArrowUp') {
            e.preventDefault();
            const n = (at + (e.key === 'ArrowDown' ? 1 : list.length - 1)) % list.length;
            list[n].focus();
        } else if (e.key === 'Escape' || e.key === 'Tab') {
            e.preventDefault();
            onClose();
            const cell = document.querySelector(`[data-slot="${index}"]`);
            if (cell) cell.focus();
        }
    };
    return html`<div class="menu-backdrop" onMouseDown=${(e) => e.target === e.currentTarget && onClose()}>
        <div
            class="menu"
            role="menu"
            aria-label=${`Actions for ${slotWords(index, entry)}`}
            style=${{ left: `${place.left}px`, top: `${place.top}px` }}
            ref=${ref}
            onKeyDown=${onKey}
        >
            <div class="menu-title" aria-hidden="true">${slotWords(index, entry)}</div>
            ${items.map(
                ([key, label]) =>
                    html`<button
                        type="button"
                        role="menuitem"
                        class="menu-item"
                        onClick=${() => {
                            onClose();
                            actions[key]();
                        }}
                    >
                        ${label}
                    </button>`,
            )}
        </div>
    </div>`;
}

export function mount(root, ctx) {
    ensureStyles();
    render(html`<${LibraryView} ctx=${ctx} />`, root);
}
