// The playing strip: two octaves of keys (shiftable), mod wheel and pitch bend, to try the sound.
import { html, useState, useRef } from '../html.js';
import { gesture } from '../bridge.js';
import { obj } from '../snap.js';
import { noteName } from './settings.js';

const whiteSteps = [0, 2, 4, 5, 7, 9, 11];
const blackSteps = [[1, 0], [3, 1], [6, 3], [8, 4], [10, 5]]; // semitone, white key it follows

export function PlayingStrip({ snap }) {
    const [octave, setOctave] = useState(4); // the lowest C is C4 (note 60)
    const [down, setDown] = useState(new Set());
    const held = useRef(new Set());
    const connected = obj(snap).connection === 'connected';
    const base = (octave + 1) * 12;

    const play = (note, on) => {
        if (note < 0 || note > 127) return;
        if (on === held.current.has(note)) return;
        if (on) held.current.add(note);
        else held.current.delete(note);
        setDown(new Set(held.current));
        gesture(on ? { type: 'note', note, on: true, velocity: 100 } : { type: 'note', note, on: false });
    };
    const releaseAll = () => [...held.current].forEach((n) => play(n, false));
    const keyProps = (note) => ({
        'data-note': note,
        'aria-label': noteName(note),
        'aria-pressed': down.has(note) ? 'true' : 'false',
        onPointerDown: (e) => {
            e.currentTarget.releasePointerCapture?.(e.pointerId);
            play(note, true);
        },
        onPointerUp: () => play(note, false),
        onPointerLeave: () => play(note, false),
        onPointerEnter: (e) => {
            if (e.buttons & 1) play(note, true);
        },
        onKeyDown: (e) => {
            if ((e.key === ' ' || e.key === 'Enter') && !e.repeat) {
                e.preventDefault();
                play(note, true);
            }
        },
        onKeyUp: (e) => {
            if (e.key === ' ' || e.key === 'Enter') {
                e.preventDefault();
                play(note, false);
            }
        },
        onBlur: () => play(note, false),
    });

    const whites = [];
    const blacks = [];
    const whiteCount = 14;
    for (let o = 0; o < 2; ++o) {
        whiteSteps.forEach((step) => whites.push(base + o * 12 + step));
        blackSteps.forEach(([step, after]) => blacks.push({ note: base + o * 12 + step, at: o * 7 + after }));
    }
    const w = 100 / whiteCount;
    return html`<footer class="playing" aria-label="Play the sound">
        <div class="octave">
            <button class="btn small" aria-label="Octave down" disabled=${octave <= 0} onClick=${() => { releaseAll(); setOctave(octave - 1); }}>\u25C0</button>
            <span class="num">C${octave}</span>
            <button class="btn small" aria-label="Octave up" disabled=${octave >= 8} onClick=${() => { releaseAll(); setOctave(octave + 1); }}>\u25B6</button>
        </div>
        <div class="wheels">
            <label class="wheel">
                <input type="range" min="0" max="16383" value="8192" aria-label="Pitch bend" disabled=${!connected}
                    onInput=${(e) => gesture({ type: 'bend', value: Number(e.currentTarget.value) })}
                    onPointerUp=${(e) => { e.currentTarget.value = '8192'; gesture({ type: 'bend', value: 8192 }); }}
                    onKeyUp=${(e) => { if (e.key.startsWith('Arrow')) return; e.currentTarget.value = '8192'; gesture({ type: 'bend', value: 8192 }); }} />
                Bend
            </label>
            <label class="wheel">
                <input type="range" min="0" max="127" value="0" aria-label="Mod wheel" disabled=${!connected}
                    onInput=${(e) => gesture({ type: 'wheel', value: Number(e.currentTarget.value) })} />
                Mod
            </label>
        </div>
        <div class="keyboard" role="group" aria-label="Keyboard" data-testid="keyboard">
            ${whites.map((n) => html`<button class=${`key-white${down.has(n) ? ' down' : ''}`} disabled=${!connected} ...${keyProps(n)}>${n % 12 === 0 ? noteName(n) : ''}</button>`)}
            ${blacks.map(({ note, at }) => html`<button class=${`key-black${down.has(note) ? ' down' : ''}`} disabled=${!connected}
                style=${`left:calc(${(at + 1) * w}% - ${w * 0.3}%);width:${w * 0.6}%`} ...${keyProps(note)}></button>`)}
        </div>
    </footer>`;
}
