// The service page: behind the admin password, the advanced instrument values, the serial number,
// the bootloader write and the direct firmware install. The password lives only in the field until
// it is sent, and the field is cleared at every try.
import { ensureStyles } from '../ui/styles.js';
import { html, render, useState, useEffect, useLayoutEffect, useRef, useMemo } from '../html.js';

import {
    FirmwareProgress,
    parseCatalogue,
    serverBase,
    serverUrl,
    usableServer,
    usbAvailable,
} from './firmware-parts.js';
import { useStore } from './use-snapshot.js';
import { expectVersion } from '../ui/install.js';

const AUTO_LOCK_MS = 15 * 60 * 1000;

const ADVANCED = [
    { id: 'catchupDelta', label: 'Pot catch-up delta', min: 0, max: 1, step: 0.001 },
    { id: 'moveDetectDelta', label: 'Move detection delta', min: 0, max: 1, step: 0.001 },
    { id: 'moveThreshold', label: 'Move threshold', min: 0, max: 1, step: 0.001 },
    { id: 'moveHysteresis', label: 'Move hysteresis', min: 0, max: 1, step: 0.001 },
    { id: 'voiceLevelExponent', label: 'Voice level exponent', min: 0, max: 1, step: 0.001 },
    { id: 'thdLevel', label: 'THD level', min: 0, max: 4, step: 1 },
    { id: 'extInConsumerLevel', label: 'External input consumer level', min: 0, max: 1, step: 1 },
];

const clock = (ms) => new Date(ms).toLocaleTimeString([], { hour: '2-digit', minute: '2-digit' });

// The time now, drawn again every second while active.
function useNow(active) {
    const [, tick] = useState(0);
    useEffect(() => {
        if (!active) return undefined;
        const t = setInterval(() => tick((n) => n + 1), 1000);
        return () => clearInterval(t);
    }, [active]);
    return Date.now();
}

// The lock-out runs for the model's lockoutMs from the moment the page saw it begin; the field stays
// off until the model ends it, so the count never runs past the core's own time.
function Unlock({ admin, gesture }) {
    const input = useRef(null);
    const lockout = admin.lockoutMs | 0;
    const [since, setSince] = useState(0);
    useLayoutEffect(() => setSince(lockout > 0 ? Date.now() : 0), [lockout, admin.statusSeq]);
    const now = useNow(lockout > 0);
    const left = lockout > 0 ? Math.max(0, Math.min(Math.ceil(lockout / 1000), Math.ceil(((since || now) + lockout - now) / 1000))) : 0;
    const submit = (e) => {
        e.preventDefault();
        const field = input.current;
        const password = field.value;
        field.value = '';
        gesture({ type: 'adminUnlock', password });
    };
    // One message at a time: the lock-out's count includes what caused it.
    const message =
        lockout > 0
            ? `${admin.status || 'locked out'}: try again ${left > 0 ? `in ${left} s` : 'in a moment'}`
            : admin.status || '';
    return html`<section class="panel service-lock" aria-label="Unlock the service page">
        <h3 class="panel-title">Service</h3>
        <div class="panel-body">
            <p>The service page is for the maker's service staff. It opens with the service password.</p>
            <form onSubmit=${submit} autocomplete="off">
                <label
                    >Service password
                    <input
                        ref=${input}
                        name="password"
                        type="password"
                        autocomplete="off"
                        spellcheck="false"
                        disabled=${lockout > 0}
                        aria-describedby=${message ? 'unlock-message' : null}
                    />
                </label>
                <button type="submit" class="btn primary" disabled=${lockout > 0}>Unlock</button>
            </form>
            ${message
                ? html`<p id="unlock-message" class=${`unlock-message${admin.error ? ' error-text' : ''}${lockout > 0 ? ' lockout' : ''}`}>
                      ${message}
                  </p>`
                : null}
        </div>
    </section>`;
}

function Advanced({ admin, gesture, connected }) {
    const values = admin.advanced || {};
    const [edits, setEdits] = useState({});
    return html`<section class="panel" aria-label="Advanced values">
        <h3 class="panel-title">Advanced values</h3>
        <div class="panel-body">
            <table class="advanced">
                <tbody>
                    ${ADVANCED.map((a) => {
                        const current = values[a.id];
                        // Below zero: not read from the instrument yet.
                        const shown =
                            typeof current === 'number' && current >= 0
                                ? a.step < 1
                                    ? current.toFixed(3)
                                    : String(current)
                                : '–';
                        const edit = edits[a.id] !== undefined ? edits[a.id] : '';
                        return html`<tr data-id=${a.id}>
                            <th scope="row">${a.label}</th>
                            <td class="value">${shown}</td>
                            <td>
                                <input
                                    type="number"
                                    aria-label=${`New ${a.label.toLowerCase()}`}
                                    min=${a.min}
                                    max=${a.max}
                                    step=${a.step}
                                    value=${edit}
                                    onInput=${(e) =>
                                        setEdits({
                                            ...edits,
                                            [a.id]: e.currentTarget.value,
                                        })}
                                />
                            </td>
                            <td>
                                <button
                                    type="button"
                                    class="btn"
                                    aria-label=${`Set ${a.label.toLowerCase()}`}
                                    disabled=${!connected || edit === '' || !Number.isFinite(Number(edit))}
                                    onClick=${() => {
                                        gesture({ type: 'adminSet', id: a.id, value: Number(edit) });
                                        setEdits({ ...edits, [a.id]: undefined });
                                    }}
                                >
                                    Set
                                </button>
                            </td>
                        </tr>`;
                    })}
                </tbody>
            </table>
            <button
                type="button"
                class="btn"
                onClick=${() =>
                    gesture({
                        type: 'adminRefresh',
                    })}
                title="Ask TARVEN for the advanced values and the serial number again"
            >
                Read the values again
            </button>
        </div>
    </section>`;
}

function Serial({ snap, gesture, confirmAction, connected }) {
    const [serial, setSerial] = useState('');
    const valid = /^[A-Za-z0-9]{1,64}$/.test(serial);
    const current = (snap.device && snap.device.serial) || '';
    const write = async () => {
        const ok = await confirmAction({
            title: `Write serial number ${serial}?`,
            message: current
                ? `TARVEN has the serial ${current}; its firmware writes a serial only once and may keep it.`
                : "TARVEN's firmware writes a serial only once: this one stays.",
            confirmLabel: 'Write serial',
        });
        if (ok) gesture({ type: 'adminSetSerial', serial });
    };
    return html`<section class="panel" aria-label="Serial number">
        <h3 class="panel-title">Serial number</h3>
        <div class="panel-body">
            <p>Serial: <strong class="serial">${current || 'none'}</strong></p>
            <label
                >New serial
                <input
                    name="serial"
                    maxlength="64"
                    value=${serial}
                    pattern="[A-Za-z0-9]{1,64}"
                    onInput=${(e) => setSerial(e.currentTarget.value)}
            /></label>
            <button type="button" class="btn" disabled=${!connected || !valid} onClick=${write}>
                Write serial…
            </button>
            ${serial && !valid ? html`<p class="muted">1 to 64 ASCII letters and digits.</p>` : null}
        </div>
    </section>`;
}

function Flash({ snap, ctx }) {
    const { call, gesture, confirmAction } = ctx;
    const fw = snap.firmwareUpdate || {};
    const usb = usbAvailable(snap);
    const [logs, setLogs] = useState(null);
    const [file, setFile] = useState('');
    useEffect(() => {
        call('requestChangelogs').then(
            (r) => r && typeof r === 'object' && setLogs(r),
            () => {},
        );
    }, []);
    // Service staff may write any image the maker lists, the unreleased ones too.
    const known = useMemo(
        () => parseCatalogue((logs && logs.shippedList) || '{}', { beta: true, admin: true }).entries,
        [logs],
    );
    const all = Array.isArray(fw.list) && fw.list.length ? fw.list : known;
    const chosen = file || (all[0] && all[0].file) || '';
    const busy = !!fw.running;
    // The bootloader image comes from the update server entered on the firmware page.
    const server = serverBase(serverUrl());
    const haveServer = usableServer(server);

    const flash = async () => {
        const ok = await confirmAction({
            title: 'Write the bootloader?',
            message:
                `The bootloader that belongs to ${
                    chosen
                } replaces TARVEN's bootloader. If the write is interrupted ` +
                'TARVEN may not start until it is written again over USB.',
            confirmLabel: 'Write bootloader',
        });
        if (ok) gesture({ type: 'bootloaderFlash', url: server, file: chosen });
    };

    const direct = async () => {
        const ok = await confirmAction({
            title: 'Install without switching?',
            message: `The loaded image (${
                fw.fetchedFrom
            }) replaces the firmware of a TARVEN that is already in its update mode.`,
            confirmLabel: 'Install',
        });
        if (!ok) return;
        expectVersion(fw.fetchedVersion);
        gesture({ type: 'firmwareInstall', direct: true });
    };

    return html`<section class="panel" aria-label="Bootloader and direct install">
        <h3 class="panel-title">Bootloader and direct install</h3>
        <div class="panel-body">
            ${usb ? null : html`<p class="refusal">Writing over USB needs the standalone application.</p>`}
            ${haveServer
                ? null
                : html`<p class="muted">
                      Writing the bootloader needs an update server address, entered on the Firmware page.
                  </p>`}
            <label
                >Firmware whose bootloader is written
                <select value=${chosen} onChange=${(e) => setFile(e.currentTarget.value)}>
                    ${all.map((e) => html`<option value=${e.file}>${e.version} ${e.file}</option>`)}
                </select>
            </label>
            <div class="toolbar">
                <button type="button" class="btn danger" disabled=${!usb || busy || !chosen || !haveServer} onClick=${flash}>
                    Write bootloader…
                </button>
                <button
                    type="button"
                    class="btn"
                    disabled=${!usb || busy || !((fw.fetchedBytes | 0) > 0)}
                    onClick=${direct}
                    title="Uses the image loaded on the firmware page"
                >
                    Install loaded image directly…
                </button>
            </div>
            ${snap.admin && snap.admin.bootloaderStep
                ? html`<p class="muted">Step: ${snap.admin.bootloaderStep}</p>`
                : null}
            <${FirmwareProgress} fw=${fw} />
        </div>
    </section>`;
}

function ServiceView({ ctx }) {
    const { store, gesture } = ctx;
    const snap = useStore(store);
    const admin = (snap && snap.admin) || {};
    const connected = !!snap && snap.connection === 'connected';
    const touched = useRef(0);
    const [, redraw] = useState(0);
    const now = useNow(!!admin.unlocked);

    // Every admin gesture restarts the instrument-side 15 minutes; the page mirrors that clock.
    const adminGesture = (g) => {
        touched.current = Date.now();
        redraw((n) => n + 1);
        return gesture(g);
    };
    useEffect(() => {
        if (admin.unlocked && !touched.current) touched.current = Date.now();
        if (!admin.unlocked) touched.current = 0;
    }, [admin.unlocked]);

    if (!admin.unlocked)
        return html`<section class="service-view">
            <${Unlock} admin=${admin} gesture=${adminGesture} />
        </section>`;

    const lockAt = touched.current + AUTO_LOCK_MS;
    const minutes = Math.min(15, Math.max(0, Math.ceil((lockAt - now) / 60000)));
    const sub = { ...ctx, gesture: adminGesture };
    return html`<section class="service-view" aria-label="Service">
        <section class="panel service-head">
            <h3 class="panel-title">Service</h3>
            <div class="panel-body">
                <p>
                    ${`Unlocked. The page locks itself 15 minutes after the last service action (at ${clock(
                        lockAt,
                    )}, in ${minutes} min).`}
                </p>
                ${admin.status ? html`<p class=${admin.error ? 'error-text' : ''}>${admin.status}</p>` : null}
                <button
                    type="button"
                    class="btn"
                    onClick=${() =>
                        gesture({
                            type: 'adminLock',
                        })}
                >
                    Lock
                </button>
            </div>
        </section>
        <${Advanced} admin=${admin} gesture=${adminGesture} connected=${connected} />
        <${Serial}
            snap=${snap}
            gesture=${adminGesture}
            confirmAction=${ctx.confirmAction}
            connected=${connected}
        />
        <${Flash} snap=${snap} ctx=${sub} />
    </section>`;
}

export function mount(root, ctx) {
    ensureStyles();
    render(html`<${ServiceView} ctx=${ctx} />`, root);
}
