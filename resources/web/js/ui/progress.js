// A progress bar in the page's style, announced as a progress bar.
import { html } from '../html.js';

export function Bar({ value, max = 100, label }) {
    const share = max > 0 ? Math.max(0, Math.min(1, value / max)) : 0;
    return html`<div
        class="progress"
        role="progressbar"
        aria-label=${label}
        aria-valuemin="0"
        aria-valuemax=${max}
        aria-valuenow=${Math.round(value)}
    >
        <div class="progress-fill" style=${{ width: `${share * 100}%` }}></div>
    </div>`;
}
