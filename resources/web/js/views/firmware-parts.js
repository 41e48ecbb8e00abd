// Pieces the firmware and service views share: the update server address, the catalogue, USB
// availability and the installation's progress.
import { html } from '../html.js';
import { Bar } from '../ui/progress.js';
import { installOutcome } from '../ui/install.js';

const SERVER_KEY = 'tarven.updateServer';

// No server is built in: the address is the user's, remembered once entered.
export function serverUrl() {
    try {
        return localStorage.getItem(SERVER_KEY) || '';
    } catch (e) {
        return '';
    }
}

export function setServerUrl(url) {
    try {
        localStorage.setItem(SERVER_KEY, url);
    } catch (e) {
        // a page without storage keeps the address for this visit only
    }
}

// The core adds the paths; the base is taken without a trailing slash.
export const serverBase = (url) =>
    String(url || '')
        .trim()
        .replace(/\/+$/, '');

export const usableServer = (base) => /^https?:\/\/[^/\s]+/i.test(base);

const versionKey = (v) =>
    String(v)
        .split('.')
        .map((n) => parseInt(n, 10) || 0);

export function newerFirst(a, b) {
    const x = versionKey(a.version);
    const y = versionKey(b.version);
    for (let i = 0; i < 3; i++) if ((x[i] || 0) !== (y[i] || 0)) return (y[i] || 0) - (x[i] || 0);
    return 0;
}

// Reads a catalogue text in the server's format; {entries, error}.
export function parseCatalogue(text, { beta = false, admin = false } = {}) {
    let data;
    try {
        data = JSON.parse(text);
    } catch (e) {
        return { entries: [], error: 'the built-in firmware list is not valid' };
    }
    if (!data || typeof data !== 'object' || Array.isArray(data))
        return { entries: [], error: 'the built-in firmware list is not valid' };
    const entries = [];
    for (const [version, value] of Object.entries(data)) {
        let file = '';
        let visibility = 'public';
        if (typeof value === 'string') file = value;
        else if (value && typeof value === 'object') {
            file = typeof value.file === 'string' ? value.file : '';
            if (typeof value.visibility === 'string') visibility = value.visibility;
            else if (typeof value.public === 'boolean') visibility = value.public ? 'public' : 'admin';
        } else continue;
        const shown = visibility === 'public' || (visibility === 'beta' && beta) || admin;
        if (file && shown) entries.push({ version, file, beta: visibility === 'beta', visibility });
    }
    entries.sort(newerFirst);
    return { entries, error: '' };
}

// Only the standalone application opens USB devices; the plug-ins run inside a host.
export const usbAvailable = (snap) => !!snap && /^Standalone/.test(snap.host || '');

// Once the instrument is back, only the outcome is shown: the last step's text and percentage would
// read as if it still waited.
export function FirmwareProgress({ fw }) {
    const outcome = installOutcome(fw);
    if (!fw || !(fw.running || fw.done || fw.failed || outcome)) return null;
    const percent = Math.max(0, Math.min(100, Number(fw.percent) || 0));
    return html`<div class="install-progress">
        ${outcome
            ? html`<div class=${outcome.ok ? 'install-result' : 'install-result error-text'}>${outcome.text}</div>`
            : html`${fw.stage ? html`<div class="install-stage">${fw.stage}</div>` : null}
              ${fw.running || fw.done
                  ? html`<div class="install-bar">
                        <${Bar} value=${percent} label="Installation progress" />
                        <span class="install-percent">${Math.round(percent)} %</span>
                    </div>`
                  : null}`}
        ${fw.failed
            ? html`<div class="error-text install-error">${fw.error || 'the installation failed'}</div>`
            : null}
    </div>`;
}
