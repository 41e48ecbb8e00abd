// The playing strip: two octaves of keys (shiftable), mod wheel and pitch bend, to try the sound.
import { html, useState, useRef } from '../html.js';
import { gesture } from '../bridge.js';
import { noteName } from './settings.js';
import { memo } from '../ui/memo.js';

const whiteSteps = [0, 2, 4, 5, 7, 9, 11];
const blackSteps = [[1, 0], [3, 1], [6, 3], [8, 4], [10, 5]]; // semitone, white key it follows

const thumbPx = 12;

// A vertical wheel of the page's own: vertical range inputs are drawn differently, or not at all, by
// some web views. Drag or press on it, arrow and page keys, Home and End; a springy one (pitch bend)
// returns to its rest on release, as the wheel on an instrument does.
function Wheel({ label, name, max, rest, spring = false, disabled, onChange }) {
    const [value, setValue] = useState(rest);
    const track = useRef(null);
    const sent = useRef(rest);
    const dragging = useRef(false);
    const send = (v) => {
        const next = Math.max(0, Math.min(max, Math.round(v)));
        setValue(next);
        if (next === sent.current) return;
        sent.current = next;
        onChange(next);
    };
    const release = () => {
        dragging.current = false;
        if (spring) send(rest);
    };
    const fromPointer = (e) => {
        const r = track.current.getBoundingClientRect();
        const travel = Math.max(1, r.height - thumbPx);
        send((1 - (e.clientY - r.top - thumbPx / 2) / travel) * max);
    };
    const step = Math.max(1, Math.round((max + 1) / 32));
    const onKeyDown = (e) => {
        if (disabled) return;
        const moves = { ArrowUp: step, ArrowRight: step, ArrowDown: -step, ArrowLeft: -step, PageUp: 4 * step, PageDown: -4 * step };
        if (e.key in moves) send(sent.current + moves[e.key]);
        else if (e.key === 'Home') send(0);
        else if (e.key === 'End') send(max);
        else return;
        e.preventDefault();
    };
    const onKeyUp = (e) => {
        if (spring && ['ArrowUp', 'ArrowRight', 'ArrowDown', 'ArrowLeft', 'PageUp', 'PageDown', 'Home', 'End'].includes(e.key)) send(rest);
    };
    const offset = value - rest;
    const text = spring ? (offset === 0 ? 'centre' : `${offset > 0 ? '+' : ''}${offset}`) : String(value);
    return html`<div class="wheel">
        <div ref=${track} class=${`wheel-track${spring ? ' springy' : ''}`} role="slider" tabindex=${disabled ? -1 : 0}
            aria-label=${name} aria-orientation="vertical" aria-valuemin="0" aria-valuemax=${max}
            aria-valuenow=${value} aria-valuetext=${text} aria-disabled=${disabled ? 'true' : 'false'}
            onPointerDown=${(e) => {
                if (disabled || e.button !== 0) return;
                e.preventDefault();
                track.current.focus();
                track.current.setPointerCapture?.(e.pointerId);
                dragging.current = true;
                fromPointer(e);
            }}
            onPointerMove=${(e) => dragging.current && fromPointer(e)}
            onPointerUp=${release} onPointerCancel=${release} onLostPointerCapture=${() => dragging.current && release()}
            onKeyDown=${onKeyDown} onKeyUp=${onKeyUp} onBlur=${() => spring && send(rest)}>
            <span class="wheel-thumb" style=${`top:calc((100% - ${thumbPx}px) * ${(1 - value / max).toFixed(4)})`}></span>
        </div>
        <span aria-hidden="true">${label}</span>
    </div>`;
}

export const PlayingStrip = memo(function PlayingStrip({ connected, hidden }) {
    const [octave, setOctave] = useState(4); // the lowest C is C4 (note 60)
    const [down, setDown] = useState(new Set());
    const held = useRef(new Set());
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

    // In pitch order, so that Tab goes up the keyboard; the black keys sit over the white ones.
    const keys = [];
    const whiteCount = 14;
    for (let o = 0; o < 2; ++o)
        for (let step = 0; step < 12; ++step) {
            const white = whiteSteps.indexOf(step);
            const black = blackSteps.find(([b]) => b === step);
            keys.push({ note: base + o * 12 + step, white: white >= 0, at: o * 7 + (white >= 0 ? white : black[1]) });
        }
    const w = 100 / whiteCount;
    return html`<footer class="playing" id="playing-strip" aria-label="Play the sound" hidden=${hidden}>
        <div class="octave">
            <button class="btn small" aria-label="Octave down" disabled=${octave <= 0} onClick=${() => { releaseAll(); setOctave(octave - 1); }}>\u25C0</button>
            <span class="num">C${octave}</span>
            <button class="btn small" aria-label="Octave up" disabled=${octave >= 8} onClick=${() => { releaseAll(); setOctave(octave + 1); }}>\u25B6</button>
        </div>
        <div class="wheels">
            <${Wheel} label="Bend" name="Pitch bend" max=${16383} rest=${8192} spring disabled=${!connected}
                onChange=${(value) => gesture({ type: 'bend', value })} />
            <${Wheel} label="Mod" name="Mod wheel" max=${127} rest=${0} disabled=${!connected}
                onChange=${(value) => gesture({ type: 'wheel', value })} />
        </div>
        <div class="keyboard" role="group" aria-label="Keyboard" data-testid="keyboard">
            ${keys.map(({ note, white, at }) =>
                white
                    ? html`<button class=${`key-white${down.has(note) ? ' down' : ''}`} disabled=${!connected} ...${keyProps(note)}>${note % 12 === 0 ? noteName(note) : ''}</button>`
                    : html`<button class=${`key-black${down.has(note) ? ' down' : ''}`} disabled=${!connected}
                          style=${`left:calc(${(at + 1) * w}% - ${w * 0.3}%);width:${w * 0.6}%`} ...${keyProps(note)}></button>`,
            )}
        </div>
    </footer>`;
});
