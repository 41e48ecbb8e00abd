// The sound editor: the 76 parameters of the edited voice group, one panel per module, each drawn as
// the control its type asks for.
import { html } from '../html.js';
import { gesture } from '../bridge.js';
import { paramsOf, paramByKey, shortLabel, modules } from '../params.js';
import { paramValue, obj, arr, int, hasSound, editedGroupOf } from '../snap.js';
import { useSnapshot } from './use-snapshot.js';
import { watched } from '../store.js';
import { Knob, Switch, ListControl } from '../ui/controls.js';
import { memo } from '../ui/memo.js';

const beginUndoStep = () => gesture({ type: 'undoGroup', ms: 600 });

// What the terse switches do, said on hover and to screen readers.
function hintOf(p) {
    const lfo = p.lfo >= 0 ? `LFO ${p.lfo + 1}` : '';
    if (p.key === 'exciterKbReset') return 'the exciter starts again at every key press';
    if (p.key.startsWith('lfoKbReset')) return `${lfo} starts again at every key press`;
    if (p.key.startsWith('lfoSingle')) return `${lfo} runs a single cycle instead of repeating`;
    return '';
}
const setParam = (p, v) => gesture({ type: 'setParam', id: p.key, v });

// The edited group's params as the controls follow them: a push looks at each entry once and tells
// only the controls whose entry changed. One for each store.
const watches = new WeakMap();

function paramsWatch(store) {
    let watch = watches.get(store);
    if (watch) return watch;
    const now = () => obj(editedGroupOf(store.get()).params);
    const entries = new Map();
    let last = now();
    store.subscribe(() => {
        const prev = last;
        last = now();
        if (last === prev) return;
        for (const [key, entry] of entries) if (last[key] !== prev[key]) entry.put(last[key]);
    });
    // One entry as a store of its own, the same object for each key.
    const entry = (key) => {
        if (!entries.has(key)) entries.set(key, watched(now()[key]));
        return entries.get(key);
    };
    watch = { entry };
    watches.set(store, watch);
    return watch;
}

// One parameter, drawn again only when its entry in the edited group's params changed.
const Control = memo(function Control({ p, params, disabled, label }) {
    const { v, o } = paramValue(useSnapshot(params.entry(p.key), Object.is));
    const name = label ?? shortLabel(p);
    if (p.type === 'continuous')
        return html`<${Knob} p=${p} label=${name} value=${v} stored=${o} disabled=${disabled}
            onSet=${(x) => setParam(p, x)} onBegin=${beginUndoStep} />`;
    if (p.type === 'toggle')
        return html`<${Switch} label=${name} keyName=${p.key} on=${v !== 0} disabled=${disabled} hint=${hintOf(p)}
            onSet=${(x) => setParam(p, x)} />`;
    return html`<${ListControl} label=${name} keyName=${p.key} labels=${p.labels} index=${v} disabled=${disabled}
        onSet=${(x) => setParam(p, x)} />`;
});

const sameSound = (a, b) => hasSound(a) === hasSound(b);

// The edited group of the store's snapshot, for a panel that draws again only when same(old group,
// new group) is false.
function useEdited(store, same) {
    const snap = useSnapshot(store, (a, b) => same(editedGroupOf(a), editedGroupOf(b)));
    return editedGroupOf(snap);
}

function Rows({ rows, params, disabled }) {
    const control = (p) => html`<${Control} key=${p.key} p=${p} params=${params} disabled=${disabled} />`;
    const knobs = rows.filter((p) => p.type === 'continuous');
    const lists = rows.filter((p) => p.type === 'list');
    const toggles = rows.filter((p) => p.type === 'toggle');
    return html`
        ${knobs.length ? html`<div class="knobs">${knobs.map(control)}</div>` : null}
        ${lists.length ? html`<div class="lists">${lists.map(control)}</div>` : null}
        ${toggles.length ? html`<div class="switches">${toggles.map(control)}</div>` : null}
    `;
}

function Module({ id, title, children, extra, wide }) {
    return html`<section class=${`panel module${wide ? ' wide' : ''}`} data-module=${id} aria-labelledby=${`module-${id}`}>
        <h2 class="panel-title" id=${`module-${id}`} style="margin:0">${title}${extra}</h2>
        <div class="panel-body">${children}</div>
    </section>`;
}

const rowsOf = {
    ...Object.fromEntries(['exciter', 'envelope', 'resonator', 'attenuverters'].map((id) => [id, paramsOf(id)])),
    group: paramsOf('group').filter((p) => p.key !== 'lfoSelect'),
};
const lfoRows = [0, 1, 2, 3].map((i) => paramsOf('lfo', i));
const lfoSelect = paramByKey.get('lfoSelect');
const titleOf = (id) => modules.find((m) => m.id === id).title;

const ModulePanel = memo(function ModulePanel({ id, store, wide }) {
    const group = useEdited(store, sameSound);
    return html`<${Module} id=${id} title=${titleOf(id)} wide=${wide}>
        <${Rows} rows=${rowsOf[id]} params=${paramsWatch(store)} disabled=${!hasSound(group)} />
    </${Module}>`;
});

// The four LFOs share one panel; its tabs are the group's LFO choice ("LFO Select").
const lfoShown = (group) => Math.min(Math.max(paramValue(obj(group.params).lfoSelect).v, 0), 3);
const sameLfo = (a, b) => obj(a.params).lfoSelect === obj(b.params).lfoSelect && sameSound(a, b);

const LfoModule = memo(function LfoModule({ store }) {
    const group = useEdited(store, sameLfo);
    const shown = lfoShown(group);
    const disabled = !hasSound(group);
    return html`<${Module} id="lfo" title=${titleOf('lfo')}>
        <div class="lfo-tabs" role="tablist" aria-label="LFO Select">
            ${[0, 1, 2, 3].map(
                (i) => html`<button role="tab" aria-selected=${i === shown ? 'true' : 'false'} disabled=${disabled}
                    data-lfo=${i} onClick=${() => setParam(lfoSelect, i)}>LFO ${i + 1}</button>`,
            )}
        </div>
        <div role="tabpanel" aria-label=${`LFO ${shown + 1}`}>
            <${Rows} rows=${lfoRows[shown]} params=${paramsWatch(store)} disabled=${disabled} />
        </div>
    </${Module}>`;
});

// The six macros, each with the switch that detaches its modulation module from TARVEN's panel
// (the LFO module: the LFO the group has selected).
const moduleSources = [0, 1, 5, 6, 7, 8];

const Macro = memo(function Macro({ p, module, params, detached, lfo, disabled }) {
    const what = module === 1 ? `LFO ${lfo + 1}` : p.label;
    return html`<div class="macro">
        <${Control} p=${p} params=${params} disabled=${disabled} />
        <${Switch} label="Detach" keyName=${`detach${module}`} on=${detached} disabled=${disabled}
            hint=${`${what} no longer follows TARVEN's panel`}
            onSet=${(v) => gesture({ type: 'detach', button: module, detached: v === 1 })} />
    </div>`;
});

const sameMacros = (a, b) => a.detached === b.detached && a.selectedLfo === b.selectedLfo && sameSound(a, b);

const MacroModule = memo(function MacroModule({ store }) {
    const group = useEdited(store, sameMacros);
    const lfo = Math.min(Math.max(int(group.selectedLfo, 0), 0), 3);
    const disabled = !hasSound(group);
    return html`<${Module} id="attenuverters" title=${titleOf('attenuverters')} wide>
        <div class="knobs macros">
            ${rowsOf.attenuverters.map((p, module) => {
                const source = module === 1 ? lfo + 1 : moduleSources[module];
                return html`<${Macro} key=${p.key} p=${p} module=${module} params=${paramsWatch(store)}
                    detached=${arr(group.detached)[source] === true} lfo=${lfo} disabled=${disabled} />`;
            })}
        </div>
    </${Module}>`;
});

// The edited group's sound: each panel follows the store and draws again only when its part of the
// group changed.
export function SoundEditor({ store }) {
    return html`<div class="modules">
        ${['exciter', 'envelope', 'resonator'].map((id) => html`<${ModulePanel} key=${id} id=${id} store=${store} />`)}
        <${LfoModule} store=${store} />
        <${MacroModule} store=${store} />
        <${ModulePanel} id="group" store=${store} wide />
    </div>`;
}
