// The page's one live region (#announcer, outside the drawn views): what happened is said there once
// and politely. Steps of a long task are said at most every few seconds.
import { statusLine } from '../store.js';

export const stepGapMs = 5000;

let last = '';
let lastStepAt = -Infinity;

function region() {
    return document.getElementById('announcer');
}

// Says text now. The same text twice in a row is said again only when it stands for a new event.
export function announce(text, { again = false } = {}) {
    const t = String(text ?? '').trim();
    const r = region();
    if (!t || !r || (t === last && !again)) return;
    last = t;
    r.textContent = t;
}

// Says a step of something long, unless another step was said less than stepGapMs ago.
export function announceStep(text) {
    const now = Date.now();
    if (now - lastStepAt < stepGapMs) return;
    lastStepAt = now;
    announce(text);
}

// The page's own word on what it did: shown as the status line and said once.
export function tell(text, error = false) {
    statusLine.say(text, error);
    announce(text, { again: true });
}
