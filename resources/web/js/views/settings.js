// The preset's MIDI settings and flags, the instrument's global settings, the number keys, the panel
// keys and what the program does with the host's MIDI.
import { html } from '../html.js';
import { gesture } from '../bridge.js';
import { obj, arr, int, bool, num, fieldsSame, editedGroupOf, targetsOf } from '../snap.js';
import { useSnapshot } from './use-snapshot.js';
import { Switch, useSnapshotField } from '../ui/controls.js';

const noteNames = ['C', 'C#', 'D', 'D#', 'E', 'F', 'F#', 'G', 'G#', 'A', 'A#', 'B'];
export const noteName = (n) => `${noteNames[((n % 12) + 12) % 12]}${Math.floor(n / 12) - 1}`;

function NumberField({ id, label, value, min, max, onSet, disabled }) {
    const known = Number.isFinite(value) && value >= 0;
    const field = useSnapshotField(known ? String(value) : '');
    return html`<input id=${id} type="number" min=${min} max=${max} aria-label=${label} disabled=${disabled}
        value=${known ? String(value) : ''} placeholder="\u2013" ref=${field.ref}
        onChange=${(e) => {
            field.edited();
            const v = Math.round(Number(e.currentTarget.value));
            if (Number.isFinite(v)) onSet(Math.min(max, Math.max(min, v)));
        }} />`;
}

// Held while pressed, released on letting go, as on the instrument.
function HoldButton({ label, onPress, disabled, title, name }) {
    return html`<button class="btn small" disabled=${disabled} title=${title} aria-label=${name}
        onPointerDown=${(e) => { e.currentTarget.setPointerCapture?.(e.pointerId); onPress(true); }}
        onPointerUp=${() => onPress(false)} onPointerCancel=${() => onPress(false)}
        onKeyDown=${(e) => { if ((e.key === ' ' || e.key === 'Enter') && !e.repeat) { e.preventDefault(); onPress(true); } }}
        onKeyUp=${(e) => { if (e.key === ' ' || e.key === 'Enter') { e.preventDefault(); onPress(false); } }}>${label}</button>`;
}

// Each panel follows the store and draws again only when the fields it shows changed.
const presetFieldsSame = fieldsSame('preset', 'editorApi', 'mode', 'ui');
const presetSame = (a, b) => {
    if (!presetFieldsSame(a, b)) return false;
    const x = editedGroupOf(a);
    const y = editedGroupOf(b);
    return x.ccIn === y.ccIn && x.ccOut === y.ccOut;
};

function PresetSettings({ store }) {
    const s = obj(useSnapshot(store, presetSame));
    const { ccIn, ccOut } = editedGroupOf(s);
    const groupIndex = targetsOf(s)[0];
    const preset = obj(s.preset);
    const full = s.editorApi === true;
    const setGlobal = (id, value) => gesture({ type: 'setGlobal', id, value });
    return html`<section class="panel" aria-labelledby="preset-settings-title">
        <h2 class="panel-title" id="preset-settings-title" style="margin:0">Preset MIDI</h2>
        <div class="panel-body settings-rows">
            <label for="preset-channel">MIDI channel</label>
            <${NumberField} id="preset-channel" label="Preset MIDI channel" value=${int(preset.channel, -1)} min=${1} max=${16}
                onSet=${(v) => setGlobal('presetChannel', v)} />
            <label>Preset</label>
            <div class="toolbar">
                <${Switch} label="CC in" keyName="ccIn" on=${int(preset.ccIn) !== 0} disabled=${!full}
                    hint="the preset takes MIDI control changes" onSet=${(v) => gesture({ type: 'setFlags', ccIn: v === 1 })} />
                <${Switch} label="CC out" keyName="ccOut" on=${int(preset.ccOut) !== 0} disabled=${!full}
                    hint="the preset sends MIDI control changes" onSet=${(v) => gesture({ type: 'setFlags', ccOut: v === 1 })} />
                <${Switch} label="Link groups" keyName="link" on=${bool(preset.link)} disabled=${!full}
                    hint="edits apply to every voice group that has voices"
                    onSet=${(v) => gesture({ type: 'setFlags', link: v === 1 })} />
            </div>
            <label>Group ${groupIndex + 1}</label>
            <div class="toolbar">
                <${Switch} label="CC in" keyName="groupCcIn" on=${int(ccIn) !== 0} disabled=${!full || ccIn === undefined}
                    hint=${`voice group ${groupIndex + 1} takes MIDI control changes`}
                    onSet=${(v) => gesture({ type: 'setFlags', group: groupIndex, ccIn: v === 1 })} />
                <${Switch} label="CC out" keyName="groupCcOut" on=${int(ccOut) !== 0} disabled=${!full || ccOut === undefined}
                    hint=${`voice group ${groupIndex + 1} sends MIDI control changes`}
                    onSet=${(v) => gesture({ type: 'setFlags', group: groupIndex, ccOut: v === 1 })} />
            </div>
            <label id="mode-label">Preset mode</label>
            <div class="segmented" role="radiogroup" aria-labelledby="mode-label">
                ${[0, 1].map((m) => {
                    const said = `Mode ${m + 1}: the preset's ${m ? 'second' : 'first'} mode setting on TARVEN`;
                    return html`<button role="radio" aria-checked=${int(s.mode ?? preset.mode) === m ? 'true' : 'false'} disabled=${!full}
                        aria-label=${said} title=${said} onClick=${() => gesture({ type: 'setMode', mode: m })}>Mode ${m + 1}</button>`;
                })}
            </div>
        </div>
    </section>`;
}

const globalSame = fieldsSame('globals');

function GlobalSettings({ store }) {
    const s = obj(useSnapshot(store, globalSame));
    const g = obj(s.globals);
    const setGlobal = (id, value) => gesture({ type: 'setGlobal', id, value });
    const channels = arr(g.groupChannels);
    const flag = (id, label, value) => html`<${Switch} label=${label} keyName=${id} on=${int(value, 0) > 0}
        onSet=${(v) => setGlobal(id, v)} />`;
    return html`<section class="panel" aria-labelledby="global-title">
        <h2 class="panel-title" id="global-title" style="margin:0">Instrument</h2>
        <div class="panel-body settings-rows">
            <label>Receive</label>
            <div class="toolbar">${flag('localControl', 'Local control', g.local)} ${flag('pgmIn', 'Program in', g.pgmIn)}</div>
            <label>Send</label>
            <div class="toolbar">${flag('pgmOut', 'Program out', g.pgmOut)} ${flag('potCatch', 'Knob catch-up', g.catchup)}</div>
            <label>MPE</label>
            <div>${html`<${Switch} label="MPE" keyName="mpe" on=${bool(g.mpe)} onSet=${(v) => setGlobal('mpe', v)} />`}</div>
            <label for="brightness">LED brightness</label>
            <${NumberField} id="brightness" label="LED brightness" value=${int(g.brightness, -1)} min=${0} max=${4}
                onSet=${(v) => setGlobal('ledBrightness', v)} />
            <label>Group channels</label>
            <div class="toolbar">
                ${[0, 1, 2, 3, 4, 5].map((i) => html`<${NumberField} id=${`group-channel-${i}`} label=${`Group ${i + 1} MIDI channel`}
                    value=${int(channels[i], -1)} min=${1} max=${16}
                    onSet=${(v) => {
                        const values = [0, 1, 2, 3, 4, 5].map((j) => (j === i ? v : Math.max(1, int(channels[j], 1))));
                        gesture({ type: 'setGlobal', id: 'groupChannels', values });
                    }} />`)}
            </div>
        </div>
    </section>`;
}

const voiceKeysSame = fieldsSame('preset', 'connection');

function VoiceKeys({ store }) {
    const s = obj(useSnapshot(store, voiceKeysSame));
    const preset = obj(s.preset);
    const keys = arr(preset.voiceKeys);
    const connected = s.connection === 'connected';
    const fields = [
        ['note', 'Note', 12, 108],
        ['velocity', 'Velocity', 0, 127],
        ['aftertouch', 'Aftertouch', 0, 127],
        ['modwheel', 'Modwheel', 0, 127],
    ];
    return html`<section class="panel" aria-labelledby="voice-keys-title">
        <h2 class="panel-title" id="voice-keys-title" style="margin:0">Number keys</h2>
        <div class="panel-body">
            ${keys.length
                ? html`<table class="voice-keys"><thead><tr><th></th>${fields.map((f) => html`<th scope="col">${f[1]}</th>`)}<th></th></tr></thead>
                  <tbody>${[0, 1, 2, 3, 4, 5].map((v) => {
                      const k = obj(keys[v]);
                      return html`<tr><th scope="row">${v + 1}</th>
                          ${fields.map(([field, label, min, max]) => html`<td><${NumberField} id=${`vk-${v}-${field}`}
                              label=${`Key ${v + 1} ${label}`} value=${int(k[field], -1)} min=${min} max=${max}
                              onSet=${(value) => gesture({ type: 'setVoiceKey', voice: v, field, value })} /></td>`)}
                          <td><${HoldButton} label=${html`<span aria-hidden="true">\u25B6 </span>${noteName(int(k.note, 60))}`}
                              name=${`Play key ${v + 1}, ${noteName(int(k.note, 60))}`} disabled=${!connected}
                              onPress=${(on) => gesture({ type: 'voiceKey', voice: v, on })} /></td></tr>`;
                  })}</tbody></table>`
                : html`<div class="empty">The number keys appear once the preset is read.</div>`}
        </div>
    </section>`;
}

const panelSame = fieldsSame('editorApi', 'connection', 'host', 'automationTarget', 'transport', 'hostMidiIn');

function PanelAndHost({ store }) {
    const s = obj(useSnapshot(store, panelSame));
    const full = s.editorApi === true && s.connection === 'connected';
    const inPlugin = typeof s.host === 'string' && s.host !== '' && !s.host.startsWith('Standalone');
    const target = int(s.automationTarget, -1);
    return html`<section class="panel" aria-labelledby="panel-keys-title">
        <h2 class="panel-title" id="panel-keys-title" style="margin:0">Panel keys and host</h2>
        <div class="panel-body">
            <div class="panel-keys" role="group" aria-label="TARVEN's panel keys">
                ${Array.from({ length: 12 }, (_, k) => html`<${HoldButton} label=${`Key ${k + 1}`} disabled=${!full}
                    name=${`Panel key ${k + 1}`} title=${`Hold down TARVEN's panel key ${k + 1} while pressed`}
                    onPress=${(on) => gesture({ type: 'panelKey', key: k, on })} />`)}
            </div>
            <div class="toolbar" style="margin-top:8px">
                <${Switch} label="Forward the host's MIDI to TARVEN" keyName="hostMidi" on=${bool(s.hostMidiIn)}
                    onSet=${(v) => gesture({ type: 'hostMidi', on: v === 1 })} />
            </div>
            ${inPlugin
                ? html`<div class="muted" style="margin-top:6px" data-testid="automation-target">Host automation edits
                      <b>${target >= 0 && target < 6 ? `voice group ${target + 1}` : 'the selected group'}</b>
                      ${num(obj(s.transport).bpm) > 0 ? html` \u00b7 <span class="num">${num(obj(s.transport).bpm).toFixed(1)} BPM</span>` : null}
                      ${bool(obj(s.transport).playing) ? ' \u00b7 playing' : ''}</div>`
                : null}
        </div>
    </section>`;
}

export function Settings({ store }) {
    return html`<div class="settings-grid">
        <${PresetSettings} store=${store} />
        <${GlobalSettings} store=${store} />
        <${VoiceKeys} store=${store} />
        <${PanelAndHost} store=${store} />
    </div>`;
}
