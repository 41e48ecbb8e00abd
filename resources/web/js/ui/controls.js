// The editor's controls. Each shows the value it is given (the snapshot's) and reports the user's new
// value; none keeps the value itself.
import { html, useRef, useEffect } from '../html.js';
import { displayText, defaultOf } from '../params.js';
import { store } from '../store.js';

const clamp = (v, lo, hi) => Math.min(hi, Math.max(lo, v));
const dragRange = 200; // pixels for the whole range
const fineFactor = 10;
const burstGapMs = 1000;

// Angle of a 7-bit value on a 270 degree arc, 0 at the lower left.
function angle(v) {
    return -135 + (clamp(v, 0, 127) / 127) * 270;
}
function polar(cx, cy, r, deg) {
    const a = ((deg - 90) * Math.PI) / 180;
    return [cx + r * Math.cos(a), cy + r * Math.sin(a)];
}
function arcPath(cx, cy, r, from, to) {
    const [x1, y1] = polar(cx, cy, r, from);
    const [x2, y2] = polar(cx, cy, r, to);
    const large = Math.abs(to - from) > 180 ? 1 : 0;
    const sweep = to > from ? 1 : 0;
    return `M${x1.toFixed(2)} ${y1.toFixed(2)} A${r} ${r} 0 ${large} ${sweep} ${x2.toFixed(2)} ${y2.toFixed(2)}`;
}

// For a form field that shows a value of the snapshot (`shown`, as the field's text): what the user
// picks or types stays in the field until the next snapshot comes, and then the field shows that
// snapshot's value, whether the edit took or not. (A view draws again only when its part of the
// snapshot changed, so it may not draw the field again by itself.) Call edited() on each edit.
export function useSnapshotField(shown) {
    const ref = useRef(null);
    const latest = useRef(shown);
    latest.current = shown;
    const waiting = useRef(null);
    useEffect(() => () => waiting.current?.(), []);
    const edited = () => {
        if (waiting.current) return;
        waiting.current = store.subscribe(() => {
            waiting.current();
            waiting.current = null;
            // Should the snapshot have changed the value, the view draws the new one right after.
            if (ref.current) ref.current.value = latest.current;
        });
    };
    return { ref, edited };
}

// A continuous parameter: drag vertically (Shift for fine), wheel, arrow and page keys, double-click
// for the default. onBegin is called once before each drag, wheel turn or key burst (one undo step).
export function Knob({ p, label, value, stored, onSet, onBegin, disabled }) {
    const el = useRef(null);
    const drag = useRef(null);
    // A page younger than the gap still opens an undo step with its first burst.
    const lastBurst = useRef(-Infinity);
    const latest = useRef({ value, onSet, onBegin });
    latest.current = { value, onSet, onBegin };

    const begin = () => {
        const now = performance.now();
        if (now - lastBurst.current > burstGapMs) latest.current.onBegin?.();
        lastBurst.current = now;
    };
    // Keys and wheel steps come faster than the snapshot answers: within a burst they count from
    // the value last sent, so three quick steps are three.
    const pending = useRef(null);
    const base = () => {
        const p = pending.current;
        return p && performance.now() - p.at < burstGapMs ? p.value : latest.current.value;
    };
    const set = (v) => {
        const from = base();
        const next = clamp(Math.round(v), 0, 127);
        pending.current = { value: next, at: performance.now() };
        if (next !== from) latest.current.onSet(next);
    };

    // Wheel needs a non-passive listener to keep the page from scrolling.
    useEffect(() => {
        const node = el.current;
        const onWheel = (e) => {
            if (disabled) return;
            e.preventDefault();
            begin();
            set(base() + (e.deltaY < 0 ? 1 : -1));
        };
        node.addEventListener('wheel', onWheel, { passive: false });
        return () => node.removeEventListener('wheel', onWheel);
    }, [disabled]);

    const onPointerDown = (e) => {
        if (disabled || e.button !== 0) return;
        el.current.focus();
        el.current.setPointerCapture?.(e.pointerId);
        drag.current = { y: e.clientY, start: value, fine: e.shiftKey, sent: value };
        latest.current.onBegin?.();
        lastBurst.current = performance.now();
        e.preventDefault();
    };
    const onPointerMove = (e) => {
        const d = drag.current;
        if (!d) return;
        // Switching fine mode mid-drag restarts from here, so the value does not jump.
        if (e.shiftKey !== d.fine) {
            d.start = d.sent;
            d.y = e.clientY;
            d.fine = e.shiftKey;
        }
        const delta = ((d.y - e.clientY) * 127) / dragRange / (d.fine ? fineFactor : 1);
        const next = clamp(Math.round(d.start + delta), 0, 127);
        if (next !== d.sent) {
            d.sent = next;
            latest.current.onSet(next);
        }
    };
    const onPointerUp = (e) => {
        drag.current = null;
        el.current.releasePointerCapture?.(e.pointerId);
    };
    const onKeyDown = (e) => {
        if (disabled) return;
        const steps = { ArrowUp: 1, ArrowRight: 1, ArrowDown: -1, ArrowLeft: -1, PageUp: 8, PageDown: -8 };
        let next;
        if (e.key in steps) next = base() + steps[e.key];
        else if (e.key === 'Home') next = 0;
        else if (e.key === 'End') next = 127;
        else if (e.key === 'Delete' || e.key === 'Backspace') next = defaultOf(p);
        else return;
        e.preventDefault();
        begin();
        set(next);
    };
    const onDblClick = () => {
        if (disabled) return;
        latest.current.onBegin?.();
        set(defaultOf(p));
    };

    const text = displayText(p, value);
    const changed = stored !== undefined && stored !== value;
    const a = angle(value);
    const origin = p.defaultValue === 64 ? 0 : -135;
    const [px, py] = polar(20, 20, 11, a);
    const [s1x, s1y] = polar(20, 20, 13, angle(stored ?? value));
    const [s2x, s2y] = polar(20, 20, 19, angle(stored ?? value));
    return html`<div class=${`knob${changed ? ' changed' : ''}`} ref=${el} role="slider" tabindex=${disabled ? -1 : 0}
        aria-label=${label} aria-valuemin="0" aria-valuemax="127" aria-valuenow=${value} aria-valuetext=${text}
        aria-disabled=${disabled ? 'true' : null} data-key=${p.key}
        title=${`${label}: ${text}${changed ? ` (stored ${displayText(p, stored)})` : ''}`}
        onPointerDown=${onPointerDown} onPointerMove=${onPointerMove} onPointerUp=${onPointerUp}
        onPointerCancel=${onPointerUp} onKeyDown=${onKeyDown} onDblClick=${onDblClick}>
        <svg width="40" height="40" viewBox="0 0 40 40" aria-hidden="true">
            <path class="knob-track" d=${arcPath(20, 20, 16, -135, 135)} fill="none" stroke-width="4" stroke-linecap="round" />
            ${a !== origin
                ? html`<path class="knob-arc" d=${arcPath(20, 20, 16, Math.min(origin, a), Math.max(origin, a))} fill="none" stroke-width="4" stroke-linecap="round" />`
                : null}
            ${changed ? html`<line class="knob-stored" x1=${s1x} y1=${s1y} x2=${s2x} y2=${s2y} stroke-width="1.5" />` : null}
            <line class="knob-pointer" x1="20" y1="20" x2=${px} y2=${py} stroke-width="2.5" stroke-linecap="round" />
        </svg>
        <span class="value">${text}</span>
        <span class="knob-label">${label}</span>
    </div>`;
}

// A toggle. A terse label gets a description: the accessible name and the hover text say what it does.
export function Switch({ label, on, onSet, disabled, keyName, hint }) {
    const said = hint ? `${label}: ${hint}` : null;
    return html`<button class="switch" role="switch" aria-checked=${on ? 'true' : 'false'} disabled=${disabled}
        data-key=${keyName} aria-label=${said} title=${said} onClick=${() => onSet(on ? 0 : 1)}>
        <span class="track" aria-hidden="true"><span class="thumb"></span></span>${label}
    </button>`;
}

// A list parameter: buttons for a few short labels, a menu for long ones.
export function ListControl({ label, labels, index, onSet, disabled, keyName }) {
    const id = `list-${keyName}`;
    const short = labels.length <= 6 && labels.every((l) => l.length <= 8);
    const field = useSnapshotField(String(index));
    if (!short)
        return html`<label class="list-control">
            <span class="list-label">${label}</span>
            <select data-key=${keyName} disabled=${disabled} value=${String(index)} ref=${field.ref}
                onChange=${(e) => {
                    field.edited();
                    onSet(Number(e.currentTarget.value));
                }}>
                ${labels.map((l, i) => html`<option value=${String(i)}>${l}</option>`)}
            </select>
        </label>`;
    const onKeyDown = (e) => {
        const step = e.key === 'ArrowRight' || e.key === 'ArrowDown' ? 1 : e.key === 'ArrowLeft' || e.key === 'ArrowUp' ? -1 : 0;
        if (!step) return;
        e.preventDefault();
        const next = (index + step + labels.length) % labels.length;
        onSet(next);
        const group = e.currentTarget.parentElement;
        requestAnimationFrame(() => group?.querySelectorAll('[role="radio"]')[next]?.focus());
    };
    return html`<div class="list-control">
        <span class="list-label" id=${id}>${label}</span>
        <div class="segmented" role="radiogroup" aria-labelledby=${id} data-key=${keyName}>
            ${labels.map(
                (l, i) => html`<button role="radio" aria-checked=${i === index ? 'true' : 'false'} disabled=${disabled}
                    tabindex=${i === index ? 0 : -1} onClick=${() => onSet(i)} onKeyDown=${onKeyDown}>${l}</button>`,
            )}
        </div>
    </div>`;
}
