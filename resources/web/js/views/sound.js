// The sound editor: the 76 parameters of the edited voice group, one panel per module, each drawn as
// the control its type asks for.
import { html } from '../html.js';
import { gesture } from '../bridge.js';
import { paramsOf, shortLabel, modules } from '../params.js';
import { paramOf, obj, arr, int } from '../snap.js';
import { Knob, Switch, ListControl } from '../ui/controls.js';
import { Memo } from '../ui/memo.js';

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

function Control({ p, group, disabled, label }) {
    const { v, o } = paramOf(group, p.key);
    const name = label ?? shortLabel(p);
    if (p.type === 'continuous')
        return html`<${Knob} p=${p} label=${name} value=${v} stored=${o} disabled=${disabled}
            onSet=${(x) => setParam(p, x)} onBegin=${beginUndoStep} />`;
    if (p.type === 'toggle')
        return html`<${Switch} label=${name} keyName=${p.key} on=${v !== 0} disabled=${disabled} hint=${hintOf(p)}
            onSet=${(x) => setParam(p, x)} />`;
    return html`<${ListControl} label=${name} keyName=${p.key} labels=${p.labels} index=${v} disabled=${disabled}
        onSet=${(x) => setParam(p, x)} />`;
}

function Rows({ rows, group, disabled }) {
    return html`<${Memo} sig=${sigOf(rows, group, disabled)} render=${() => html`<${RowsNow} rows=${rows} group=${group} disabled=${disabled} />`} />`;
}

function RowsNow({ rows, group, disabled }) {
    const knobs = rows.filter((p) => p.type === 'continuous');
    const lists = rows.filter((p) => p.type === 'list');
    const toggles = rows.filter((p) => p.type === 'toggle');
    return html`
        ${knobs.length ? html`<div class="knobs">${knobs.map((p) => html`<${Control} key=${p.key} p=${p} group=${group} disabled=${disabled} />`)}</div>` : null}
        ${lists.length ? html`<div class="lists">${lists.map((p) => html`<${Control} key=${p.key} p=${p} group=${group} disabled=${disabled} />`)}</div>` : null}
        ${toggles.length ? html`<div class="switches">${toggles.map((p) => html`<${Control} key=${p.key} p=${p} group=${group} disabled=${disabled} />`)}</div>` : null}
    `;
}

// The values a set of rows shows, as one text.
const sigOf = (rows, group, disabled) =>
    `${disabled}|${rows.map((p) => JSON.stringify(obj(group.params)[p.key] ?? null)).join(',')}`;

function Module({ id, title, children, extra, wide }) {
    return html`<section class=${`panel module${wide ? ' wide' : ''}`} data-module=${id} aria-labelledby=${`module-${id}`}>
        <h2 class="panel-title" id=${`module-${id}`} style="margin:0">${title}${extra}</h2>
        <div class="panel-body">${children}</div>
    </section>`;
}

// The four LFOs share one panel; its tabs are the group's LFO choice ("LFO Select").
function LfoModule({ group, disabled }) {
    const select = paramsOf('group').find((p) => p.key === 'lfoSelect');
    const shown = Math.min(Math.max(paramOf(group, 'lfoSelect').v, 0), 3);
    return html`<${Module} id="lfo" title="Quad LFO">
        <div class="lfo-tabs" role="tablist" aria-label="LFO Select">
            ${[0, 1, 2, 3].map(
                (i) => html`<button role="tab" aria-selected=${i === shown ? 'true' : 'false'} disabled=${disabled}
                    data-lfo=${i} onClick=${() => setParam(select, i)}>LFO ${i + 1}</button>`,
            )}
        </div>
        <div role="tabpanel" aria-label=${`LFO ${shown + 1}`}>
            <${Rows} rows=${paramsOf('lfo', shown)} group=${group} disabled=${disabled} />
        </div>
    </${Module}>`;
}

// The six macros, each with the switch that detaches its modulation module from TARVEN's panel
// (the LFO module: the LFO the group has selected).
const moduleSources = [0, 1, 5, 6, 7, 8];

function MacroModule({ group, disabled, title }) {
    const rows = paramsOf('attenuverters');
    const detached = arr(group.detached);
    const lfo = Math.min(Math.max(int(group.selectedLfo, 0), 0), 3);
    const sig = `${sigOf(rows, group, disabled)}|${JSON.stringify(detached)}|${lfo}`;
    return html`<${Module} id="attenuverters" title=${title} wide>
        <${Memo} sig=${sig} render=${() => html`<div class="knobs macros">
            ${rows.map((p, module) => {
                const source = module === 1 ? lfo + 1 : moduleSources[module];
                const what = module === 1 ? `LFO ${lfo + 1}` : p.label;
                return html`<div class="macro" key=${p.key}>
                    <${Control} p=${p} group=${group} disabled=${disabled} />
                    <${Switch} label="Detach" keyName=${`detach${module}`} on=${detached[source] === true} disabled=${disabled}
                        hint=${`${what} no longer follows TARVEN's panel`}
                        onSet=${(v) => gesture({ type: 'detach', button: module, detached: v === 1 })} />
                </div>`;
            })}
        </div>`} />
    </${Module}>`;
}

export function SoundEditor({ group, disabled }) {
    const title = (id) => modules.find((m) => m.id === id).title;
    return html`<div class="modules">
        ${['exciter', 'envelope', 'resonator'].map(
            (id) => html`<${Module} key=${id} id=${id} title=${title(id)}>
                <${Rows} rows=${paramsOf(id)} group=${group} disabled=${disabled} />
            </${Module}>`,
        )}
        <${LfoModule} group=${group} disabled=${disabled} />
        <${MacroModule} group=${group} disabled=${disabled} title=${title('attenuverters')} />
        <${Module} id="group" title=${title('group')} wide>
            <${Rows} rows=${paramsOf('group').filter((p) => p.key !== 'lfoSelect')} group=${group} disabled=${disabled} />
        </${Module}>
    </div>`;
}
