// The modulation matrix of the edited group: nine sources by the 32 sound parameters. A cell picks
// the slot that the editor below it changes; the amounts are the snapshot's. A row draws again only
// when its cells or its marks changed.
import { html, useState, useRef, useMemo } from '../html.js';
import { gesture } from '../bridge.js';
import { modSources, modDestinations } from '../params.js';
import { arr, obj, num, int, bool, hasSound, editedGroupOf } from '../snap.js';
import { useSnapshot } from './use-snapshot.js';
import { memo } from '../ui/memo.js';
import { useSnapshotField } from '../ui/controls.js';

// The slots in use, by source and destination, and for each source a text of its row's cells.
function modsOf(mods) {
    const cells = new Map();
    for (const m of arr(mods)) {
        const c = obj(m);
        const s = int(c.s, -1);
        const d = int(c.d, -1);
        if (s < 0 || s > 8 || d < 0 || d > 31) continue;
        cells.set(s * 32 + d, { depth: Math.min(Math.max(num(c.depth), 0), 1), pos: c.pos !== false, on: c.on !== false });
    }
    const rowSig = modSources.map((_, s) => {
        let sig = '';
        for (let d = 0; d < 32; ++d) {
            const c = cells.get(s * 32 + d);
            sig += c ? `${d}:${c.depth},${c.pos ? 1 : 0}${c.on ? 1 : 0};` : '';
        }
        return sig;
    });
    return { cells, rowSig };
}

const destName = (d) => modDestinations[d].label;
const pct = (x) => `${Math.round(x * 100)}%`;

const MatrixHead = memo(function MatrixHead() {
    return html`<colgroup><col class="src-col" />${modDestinations.map(() => html`<col />`)}</colgroup>
        <thead><tr><th></th>${modDestinations.map((d) => html`<th scope="col" title=${d.label} data-module=${d.module}><span>${d.short}</span></th>`)}</tr></thead>`;
});

// One source's row. cells and the callbacks may be new in every draw: the row's text (sig) says
// whether its cells changed, and the callbacks read the matrix's latest state.
const sameRow = (a, b) =>
    a.s === b.s && a.sig === b.sig && a.currentD === b.currentD && a.selected === b.selected && a.disabled === b.disabled;

const MatrixRow = memo(function MatrixRow({ s, cells, currentD, selected, disabled, pick, move }) {
    return html`<tr>
        <th scope="row" class="src"><button aria-pressed=${selected ? 'true' : 'false'}
            title="Show this source for editing on TARVEN" disabled=${disabled}
            onClick=${() => gesture({ type: 'selectSource', source: s })}>${modSources[s]}</button></th>
        ${modDestinations.map(({ d }) => {
            const c = cells.get(s * 32 + d);
            const isCurrent = d === currentD;
            const label = `${modSources[s]} to ${destName(d)}: ${c ? `${c.pos ? '+' : '\u2212'}${pct(c.depth)}${c.on ? '' : ', off'}` : 'none'}`;
            return html`<td><button class=${`cell${c ? (c.pos ? ' pos' : ' neg') : ''}${c && !c.on ? ' off' : ''}${isCurrent ? ' current' : ''}`}
                data-s=${s} data-d=${d} aria-label=${label} title=${label} tabindex=${isCurrent ? 0 : -1}
                onClick=${() => pick({ s, d })} onKeyDown=${(e) => move(e, s, d)}>
                ${c ? html`<span class="amt" style=${`height:${Math.max(12, c.depth * 100)}%`}></span>` : null}
            </button></td>`;
        })}
    </tr>`;
}, sameRow);

// The edited group's matrix, drawn again when the group's mods, detach switches or selected source
// changed, or its own state.
const sameMatrix = (a, b) =>
    a.mods === b.mods && a.detached === b.detached && a.selectedSource === b.selectedSource && hasSound(a) === hasSound(b);

export function ModMatrix({ store }) {
    const snap = useSnapshot(store, (a, b) => sameMatrix(editedGroupOf(a), editedGroupOf(b)));
    const group = editedGroupOf(snap);
    return html`<${Matrix} mods=${group.mods} detached=${group.detached} selectedSource=${group.selectedSource}
        disabled=${!hasSound(group)} />`;
}

const Matrix = memo(function Matrix({ mods, detached, selectedSource: source, disabled }) {
    const [showAll, setShowAll] = useState(false);
    const [current, setCurrent] = useState({ s: 0, d: 0 });
    const { cells, rowSig } = useMemo(() => modsOf(mods), [mods]);
    const selectedSource = int(source, 0);
    const rows = modSources
        .map((_, s) => s)
        .filter((s) => showAll || rowSig[s] !== '' || s === selectedSource || s === current.s);
    const cell = cells.get(current.s * 32 + current.d) ?? { depth: 0, pos: true, on: true };
    const amount = useSnapshotField(String(Math.round(cell.depth * 100)));
    const visible = useRef(rows);
    visible.current = rows;

    const setMod = (change) => {
        const next = { ...cell, ...change };
        gesture({ type: 'setMod', s: current.s, d: current.d, depth: next.depth, pos: next.pos, on: next.on });
    };
    const move = useRef((e, s, d) => {
        const shown = visible.current;
        const r = shown.indexOf(s);
        let ns = s;
        let nd = d;
        if (e.key === 'ArrowRight') nd = Math.min(31, d + 1);
        else if (e.key === 'ArrowLeft') nd = Math.max(0, d - 1);
        else if (e.key === 'ArrowDown') ns = shown[Math.min(shown.length - 1, r + 1)];
        else if (e.key === 'ArrowUp') ns = shown[Math.max(0, r - 1)];
        else if (e.key === 'Delete' || e.key === 'Backspace') {
            e.preventDefault();
            gesture({ type: 'setMod', s, d, depth: 0, pos: true, on: true });
            return;
        } else return;
        e.preventDefault();
        setCurrent({ s: ns, d: nd });
        requestAnimationFrame(() => document.querySelector(`.cell[data-s="${ns}"][data-d="${nd}"]`)?.focus());
    }).current;

    return html`<section class="panel" aria-labelledby="matrix-title">
        <h2 class="panel-title" id="matrix-title" style="margin:0">Modulation
            <span class="muted" style="text-transform:none;font-weight:400">${cells.size} in use</span>
            <button class="btn small" style="margin-left:auto" aria-pressed=${showAll ? 'true' : 'false'}
                onClick=${() => setShowAll(!showAll)}>${showAll ? 'Sources in use' : 'All sources'}</button>
        </h2>
        <div class="panel-body">
            <div class="matrix-wrap">
                <table class="matrix" role="grid" aria-label="Modulation amounts, sources by destinations">
                    <${MatrixHead} />
                    <tbody>
                        ${rows.map(
                            (s) => html`<${MatrixRow} key=${s} s=${s} cells=${cells} sig=${rowSig[s]}
                                currentD=${s === current.s ? current.d : -1} selected=${s === selectedSource}
                                disabled=${disabled} pick=${setCurrent} move=${move} />`,
                        )}
                    </tbody>
                </table>
            </div>
            <div class="mod-editor" data-testid="mod-editor">
                <strong>${modSources[current.s]} \u2192 ${destName(current.d)}</strong>
                <label class="toolbar">Amount
                    <input type="range" min="0" max="100" step="1" value=${Math.round(cell.depth * 100)} disabled=${disabled}
                        aria-label="Amount" aria-valuetext=${pct(cell.depth)} data-testid="mod-depth"
                        onPointerDown=${() => gesture({ type: 'undoGroup', ms: 600 })}
                        ref=${amount.ref} onInput=${(e) => {
                            amount.edited();
                            setMod({ depth: Number(e.currentTarget.value) / 100 });
                        }} />
                    <span class="num" style="width:3.5em">${pct(cell.depth)}</span>
                </label>
                <div class="segmented" role="radiogroup" aria-label="Direction">
                    <button role="radio" aria-checked=${cell.pos ? 'true' : 'false'} disabled=${disabled} onClick=${() => setMod({ pos: true })}>+ positive</button>
                    <button role="radio" aria-checked=${!cell.pos ? 'true' : 'false'} disabled=${disabled} onClick=${() => setMod({ pos: false })}>\u2212 negative</button>
                </div>
                <button class="switch" role="switch" aria-checked=${cell.on ? 'true' : 'false'} disabled=${disabled}
                    onClick=${() => setMod({ on: !cell.on })}><span class="track" aria-hidden="true"><span class="thumb"></span></span>Enabled</button>
                <button class="btn small" disabled=${disabled || !cells.has(current.s * 32 + current.d)}
                    onClick=${() => setMod({ depth: 0, pos: true, on: true })}>Clear</button>
                ${bool(arr(detached)[current.s]) ? html`<span class="badge warn">source detached from the panel</span>` : null}
            </div>
        </div>
    </section>`;
});
