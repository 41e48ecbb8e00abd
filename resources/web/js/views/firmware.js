// Firmware: the catalogue (shipped or fetched), the change logs, an image from the server or a file,
// and the installation over USB with its steps and the wait for the instrument's return.
import { ensureStyles } from '../ui/styles.js';
import { html, render, useState, useEffect, useMemo } from '../html.js';
import { linkHandler, renderMarkdown } from '../ui/markdown.js';

import {
    FirmwareProgress,
    newerFirst,
    parseCatalogue,
    serverBase,
    serverUrl,
    setServerUrl,
    usableServer,
    usbAvailable,
} from './firmware-parts.js';
import { useStore } from './use-snapshot.js';
import { expectVersion } from '../ui/install.js';

const known = (x) => typeof x === 'number' && Number.isFinite(x) && x >= 0;
const count = (n) => Math.trunc(n).toLocaleString('en');

// The instrument's counters in its own numbers, with the unit where the key names one.
function bytes(n) {
    if (!known(n)) return 'unknown';
    return n < 1024 ? `${count(n)} bytes` : `${count(n)} bytes (${(n / 1024).toFixed(1)} KiB)`;
}
function minutes(n) {
    if (!known(n)) return 'unknown';
    const m = Math.trunc(n);
    const d = Math.floor(m / 1440);
    const h = Math.floor((m % 1440) / 60);
    const parts = [d ? `${d} d` : '', d || h ? `${h} h` : '', `${m % 60} min`].filter(Boolean);
    return m < 60 ? `${m} min` : `${count(m)} min (${parts.join(' ')})`;
}
const plain = (n) => (known(n) ? count(n) : 'unknown');

const diagnosticRows = [
    ['freeMemory', 'Free memory', bytes],
    ['usedMemory', 'Used memory', bytes],
    ['usbRecoveries', 'USB recoveries', plain],
    ['usbRefused', 'USB refusals', plain],
    ['scheduleMisses', 'Schedule misses', plain],
    ['rxQueue', 'Receive queue', plain],
    ['txQueue', 'Send queue', plain],
    ['refusals', 'Refusals', plain],
    ['upMinutes', 'Up for', minutes],
];

// What the instrument says of itself, and the diagnostic counters it sends when asked.
function DevicePanel({ snap, gesture, connected }) {
    const d = (snap && snap.device) || {};
    const diag = d.diagnostics && typeof d.diagnostics === 'object' ? d.diagnostics : null;
    const facts = [
        ['Serial number', d.serial || 'not read'],
        ['Unique id', d.uuid || 'not read'],
        ['Power-ups', plain(d.powerUps)],
        ['Switched on in all', minutes(d.totalMinutes)],
        ['Edit-buffer reads repeated', plain(d.silentRetries)],
    ];
    return html`<section class="panel" aria-labelledby="device-title">
        <h3 class="panel-title" id="device-title">This TARVEN</h3>
        <div class="panel-body">
            <table class="data facts">
                <tbody>
                    ${facts.map(([label, value]) => html`<tr><th scope="row">${label}</th><td class="num">${value}</td></tr>`)}
                </tbody>
            </table>
            <div class="toolbar">
                <button type="button" class="btn" disabled=${!connected} onClick=${() => gesture({ type: 'diagnostics' })}>
                    Read diagnostics from TARVEN
                </button>
                ${connected ? null : html`<span class="muted">needs a connected TARVEN</span>`}
            </div>
            ${diag
                ? html`<table class="data diagnostics" aria-label="Diagnostic counters">
                      <tbody>
                          ${diagnosticRows.map(
                              ([key, label, format]) =>
                                  html`<tr data-key=${key}><th scope="row">${label}</th><td class="num">${format(diag[key])}</td></tr>`,
                          )}
                      </tbody>
                  </table>`
                : html`<p class="muted">The diagnostic counters show here once TARVEN has sent them.</p>`}
        </div>
    </section>`;
}

function Changelog({ title, text, call, note }) {
    const rendered = useMemo(() => renderMarkdown(text), [text]);
    return html`<section class="panel changelog" aria-label=${title}>
        <h3 class="panel-title">${title}${note ? html` <span class="muted">${note}</span>` : null}</h3>
        <div class="panel-body">
            <div
                class="markdown"
                tabindex="0"
                role="region"
                aria-label=${`${title}, the text`}
                onClick=${linkHandler(call)}
                dangerouslySetInnerHTML=${{
                    __html: rendered,
                }}
            ></div>
        </div>
    </section>`;
}

function FirmwareView({ ctx }) {
    const { store, call, gesture, confirmAction } = ctx;
    const snap = useStore(store);
    const fw = (snap && snap.firmwareUpdate) || {};
    const connected = !!snap && snap.connection === 'connected';
    const usb = usbAvailable(snap);
    const [logs, setLogs] = useState(null);
    const [url, setUrl] = useState(serverUrl());
    const [beta, setBeta] = useState(false);

    useEffect(() => {
        call('requestChangelogs').then(
            (r) => r && typeof r === 'object' && setLogs(r),
            () => {},
        );
    }, [fw.changelogSeq]);

    const fetched = Array.isArray(fw.list) && fw.list.length > 0;
    const shipped = useMemo(() => parseCatalogue((logs && logs.shippedList) || '{}', { beta }), [logs, beta]);
    const entries = fetched ? fw.list : shipped.entries;
    const installed = snap && snap.device ? snap.device.version : '';
    const base = serverBase(url);
    const haveServer = usableServer(base);

    const check = () => {
        setServerUrl(base);
        gesture({ type: 'firmwareList', url: base, beta });
    };

    const fetchImage = (e) => gesture({ type: 'firmwareFetch', url: base, file: e.file, version: e.version });

    async function openImage() {
        const r = await call('openFile', 'bin');
        if (r && r.data) gesture({ type: 'firmwareFile', data: r.data, name: r.name });
    }

    async function install() {
        const version = fw.fetchedVersion;
        const what = fw.fetchedVersion ? `firmware ${fw.fetchedVersion}` : 'this firmware';
        const now = installed ? `the firmware ${installed} on it is replaced` : 'its firmware is replaced';
        const ok = await confirmAction({
            title: `Install ${what}?`,
            message:
                `TARVEN restarts into its update mode and ${now}; its presets are kept. ` +
                'Keep it connected and switched on until it is back.',
            confirmLabel: 'Install',
        });
        if (!ok) return;
        expectVersion(version);
        gesture({ type: 'firmwareInstall' });
    }

    const busy = !!fw.running;
    const hasImage = (fw.fetchedBytes | 0) > 0;
    const newest = entries[0];
    const newer = !!(installed && newest && newerFirst(newest, { version: installed }) < 0);

    return html`<section class="firmware-view" aria-label="Firmware">
        <div class="firmware-main">
            <section class="panel" aria-label="Installed firmware">
                <h3 class="panel-title">Firmware</h3>
                <div class="panel-body">
                    <p>
                        ${snap && snap.firmware
                            ? html`${[
                                  'TARVEN runs firmware ',
                                  html`<strong>${installed || snap.firmware}</strong>`,
                                  snap.device && snap.device.build ? ` (build ${snap.device.build}).` : '.',
                              ]}`
                            : connected
                              ? 'TARVEN has not told its firmware version yet.'
                              : 'No TARVEN connected.'}
                    </p>
                    ${newer
                        ? html`<p class="newer" data-testid="newer">
                              ${`Firmware ${newest.version}${newest.beta ? ' (beta)' : ''} is newer than the ${installed} on TARVEN (${
                                  fetched ? 'from the update server' : 'in the list shipped with this program'
                              }).`}
                          </p>`
                        : installed && newest
                          ? html`<p class="muted">TARVEN runs the newest firmware in this list.</p>`
                          : null}
                    ${usb
                        ? null
                        : html`<p class="refusal" role="note">
                              Installing firmware needs USB access, which only the standalone application has;
                              in a plug-in the catalogue and the change logs are shown, and installing is not
                              available.
                          </p>`}
                    <div class="server-row">
                        <label
                            >Update server
                            <input
                                name="server"
                                type="url"
                                value=${url}
                                size="40"
                                placeholder="https://…"
                                aria-describedby="server-note"
                                onInput=${(e) => setUrl(e.currentTarget.value)}
                        /></label>
                        <label class="check"
                            ><input
                                type="checkbox"
                                checked=${beta}
                                onChange=${(e) => setBeta(e.currentTarget.checked)}
                            />
                            Show beta versions</label
                        >
                        <button
                            type="button"
                            class="btn"
                            onClick=${check}
                            disabled=${fw.listLoading || !haveServer}
                        >
                            ${fw.listLoading ? 'Checking…' : 'Check for updates'}
                        </button>
                    </div>
                    <p id="server-note" class="muted server-note">
                        ${haveServer
                            ? 'The catalogue, the change logs and the images are fetched from this address.'
                            : 'An update server address (http:// or https://) is needed to fetch the catalogue and the images; until one is entered, the list shipped with this program is shown.'}
                    </p>
                    ${fw.listError ? html`<p class="error-text">${fw.listError}</p>` : null}
                    ${shipped.error && !fetched ? html`<p class="error-text">${shipped.error}</p>` : null}
                    <table class="data catalogue">
                        <caption>
                            ${fetched
                                ? 'Versions on the update server'
                                : 'Versions known when this program was built'}
                        </caption>
                        <thead>
                            <tr>
                                <th scope="col">Version</th>
                                <th scope="col">File</th>
                                <th scope="col" class="fetch-col">
                                    ${haveServer
                                        ? html`<span class="sr-only">Fetch</span>`
                                        : html`<span class="fetch-why" id="fetch-why">Fetch needs an update server address (above)</span>`}
                                </th>
                            </tr>
                        </thead>
                        <tbody>
                            ${entries.map(
                                (e) =>
                                    html`<tr data-version=${e.version}>
                                        <td>
                                            <span class="version">${e.version}</span>
                                            ${e.beta ? html` <span class="badge warn">beta</span>` : null}
                                            ${e.version === installed
                                                ? html` <span class="badge">installed</span>`
                                                : installed && newerFirst(e, { version: installed }) < 0
                                                  ? html` <span class="badge ok">newer</span>`
                                                  : null}
                                        </td>
                                        <td class="file">${e.file}</td>
                                        <td>
                                            <button
                                                type="button"
                                                class="btn"
                                                aria-label=${`Fetch firmware ${e.version}`}
                                                onClick=${() => fetchImage(e)}
                                                disabled=${fw.fetching || busy || !haveServer}
                                                aria-describedby=${haveServer ? null : 'fetch-why'}
                                                title=${haveServer ? null : 'Enter an update server address first'}
                                            >
                                                Fetch
                                            </button>
                                        </td>
                                    </tr>`,
                            )}
                        </tbody>
                    </table>
                    ${entries.length ? null : html`<p class="muted">No versions to show.</p>`}
                </div>
            </section>
            <section class="panel" aria-label="Image">
                <h3 class="panel-title">Image to install</h3>
                <div class="panel-body">
                    <div class="toolbar">
                        <button type="button" class="btn" onClick=${openImage} disabled=${busy}>
                            Open an image file…
                        </button>
                        <button type="button" class="btn" onClick=${() => call('openManual')}>
                            Manual: installing firmware
                        </button>
                    </div>
                    ${fw.fetching ? html`<p>Loading ${fw.fetchedFrom}…</p>` : null}
                    ${fw.fetchError ? html`<p class="error-text fetch-error">${fw.fetchError}</p>` : null}
                    ${hasImage
                        ? html`<p class="image-ready">
                              ${[
                                  'Ready: ',
                                  fw.fetchedVersion
                                      ? html`firmware <strong>${fw.fetchedVersion}</strong>`
                                      : 'an image',
                                  ` from ${fw.fetchedFrom} (${fw.fetchedBytes} bytes).`,
                              ]}
                          </p>`
                        : null}
                    <div class="toolbar">
                        <button
                            type="button"
                            class="btn primary"
                            onClick=${install}
                            disabled=${!usb || busy || !hasImage || !connected}
                        >
                            ${busy ? 'Installing…' : 'Install on TARVEN…'}
                        </button>
                        ${usb && !busy && !hasImage
                            ? html`<span class="muted install-hint">Fetch a version or open an image file first.</span>`
                            : null}
                    </div>
                    <${FirmwareProgress} fw=${fw} />
                </div>
            </section>
        </div>
        <div class="firmware-logs">
            <${DevicePanel} snap=${snap} gesture=${gesture} connected=${connected} />
            ${logs && logs.firmwareError ? html`<p class="error-text">${logs.firmwareError}</p>` : null}
            ${logs
                ? html`<${Changelog}
                          title="Firmware changes"
                          note=${logs.firmwareShipped
                              ? '(shipped with this program)'
                              : '(from the update server)'}
                          text=${logs.firmware}
                          call=${call}
                      />
                      <${Changelog} title="Configurator changes" text=${logs.configurator} call=${call} />`
                : html`<p class="muted">Reading the change logs…</p>`}
        </div>
    </section>`;
}

export function mount(root, ctx) {
    ensureStyles();
    render(html`<${FirmwareView} ctx=${ctx} />`, root);
}
