// The status bar: what the link to the instrument is doing, in the session's own words, and the
// watcher that turns each new snapshot into the status line and what the live region says.
import { html } from '../html.js';
import { gesture } from '../bridge.js';
import { pageNotices, statusLine } from '../store.js';
import { obj, str, int, num, bool, fieldsSame } from '../snap.js';
import { useStore, useSnapshot } from './use-snapshot.js';
import { announce, announceStep } from '../ui/announce.js';
import { installOutcome } from '../ui/install.js';

export const connectionWords = {
    'no port': 'No TARVEN found',
    connecting: 'Connecting to TARVEN',
    connected: 'Connected',
    'no response': 'TARVEN does not answer',
};
const dotClass = { connected: 'connected', connecting: 'connecting', 'no response': 'lost' };

// The core counts a long task in steps (one per slot, and one each for the settings and the closing
// read), not in presets: the words say so, so that they never seem to disagree with a slot count.
export const taskText = (task, done, total) => `${task}: step ${done} of ${total}`;

// The core's library status as the page shows it. A stopped backup never hands over its archive.
function statusWords(text) {
    return text === 'backup stopped' ? 'backup stopped: no backup file was written' : text;
}

// Drawn again when the fields it shows changed, and with each new status line.
const statusSame = fieldsSame('connection', 'port', 'firmware', 'device', 'host', 'editorApi', 'busy', 'busyWait', 'reading', 'library');

export function StatusBar({ store }) {
    const snap = useSnapshot(store, statusSame);
    const s = obj(snap);
    const connection = str(s.connection, 'no port');
    const device = obj(s.device);
    const library = obj(s.library);
    const busy = str(s.busy);
    const task = str(library.task);
    const total = int(library.total);
    const done = int(library.done);
    const reading = str(s.reading);
    const line = useStore(statusLine);
    const firmware = snap ? s.firmware : undefined;
    return html`<header class="statusbar" aria-label="Instrument status">
        <span class="conn" data-testid="connection">
            <span class=${`dot ${dotClass[connection] ?? ''}`}></span>
            ${snap ? (connectionWords[connection] ?? connection) : 'Waiting for the program'}
        </span>
        <span class="facts">
            ${s.port ? html`<span>Port <b>${str(s.port)}</b></span>` : null}
            ${typeof firmware === 'string'
                ? html`<span data-testid="firmware"
                      >Firmware <b>${str(device.version, firmware)}</b>${str(device.build)
                          ? html` <span class="num">build ${str(device.build)}</span>`
                          : null}</span
                  >`
                : null}
            ${str(s.host) ? html`<span>Host <b>${str(s.host)}</b></span>` : null}
        </span>
        ${connection === 'connected' && s.editorApi === false
            ? html`<span
                  class="badge warn"
                  title="Parameter edits go out as MIDI controllers; panel keys, modes, preset flags, group paste and init need newer firmware"
              >
                  This firmware allows only basic editing: update it for the full editor</span
              >`
            : null}
        <span class="activity">
            ${busy
                ? html`<span class="busy" data-testid="busy"
                      >${bool(s.busyWait)
                          ? html`<span class="busy-spinner" aria-hidden="true"></span>`
                          : null}
                      ${busy}${bool(s.busyWait) ? ' \u2013 please wait' : ''}</span
                  >`
                : reading
                  ? html`<span class="busy">reading the ${reading}</span>`
                  : null}
            ${task && total > 0
                ? html`<span class="task" data-testid="task"
                      ><span class="num">${taskText(task, done, total)}</span>
                      <span class="progress" aria-hidden="true"
                          ><span
                              class="progress-fill"
                              style=${`display:block;width:${Math.min(100, (100 * done) / total)}%`}
                          ></span></span
                      ><button
                          class="btn small"
                          type="button"
                          aria-label=${`Cancel the ${task}`}
                          title="Stop it now; what is already written stays"
                          onClick=${() => gesture({ type: 'libraryCancel' })}
                      >
                          Cancel
                      </button></span
                  >`
                : null}
            ${line.text
                ? html`<span class=${line.error ? 'problem' : 'muted'} data-testid="last-status"
                      >${line.text}</span
                  >`
                : null}
            <button class="btn small" onClick=${() => gesture({ type: 'rescan' })} title="Look for TARVEN again">
                Rescan
            </button>
        </span>
    </header>`;
}

// The page's own problems (an unanswered call, a view that failed).
export function NoticeBar() {
    const notices = useStore(pageNotices);
    if (!notices.length) return html`<div class="notices"></div>`;
    return html`<div class="notice-bar" data-testid="page-notice">
        <span>${notices[notices.length - 1].text}</span>
        <button class="btn small" onClick=${() => pageNotices.dismiss()}>Dismiss</button>
    </div>`;
}

// Follows the snapshots from the start: the status line gets each new library status, and the live
// region hears of connection changes, finished and failed work, and long work at its steps.
export function watchStatus(store) {
    let prev = {};
    store.subscribe((snap) => {
        const s = obj(snap);
        const p = prev;
        prev = s;
        if (s.connection !== p.connection)
            announce(connectionWords[str(s.connection, 'no port')] ?? str(s.connection));
        if (str(s.busy) && s.busy !== p.busy) announceStep(str(s.busy));

        const lib = obj(s.library);
        const plib = obj(p.library);
        if (lib.statusSeq !== plib.statusSeq && str(lib.status)) {
            const text = statusWords(str(lib.status));
            statusLine.say(text, bool(lib.error));
            // An op that starts ends its label with an ellipsis: a step, said only now and then.
            const task = str(lib.task);
            if (text.endsWith('\u2026') && !bool(lib.error))
                announceStep(task ? taskText(task, int(lib.done), int(lib.total)) : text);
            else announce(text, { again: true });
        }

        const fw = obj(s.firmwareUpdate);
        const pfw = obj(p.firmwareUpdate);
        if (str(fw.stage) && fw.stage !== pfw.stage) announce(str(fw.stage));
        else if (bool(fw.running) && Math.round(num(fw.percent)) !== Math.round(num(pfw.percent)))
            announceStep(`${str(fw.stage, 'installing')}: ${Math.round(num(fw.percent))} %`);
        if (str(fw.result) && fw.result !== pfw.result) announce(installOutcome(fw)?.text);
        if (bool(fw.failed) && (!bool(pfw.failed) || fw.error !== pfw.error))
            announce(str(fw.error, 'the installation failed'));
        if (str(fw.fetchError) && fw.fetchError !== pfw.fetchError) announce(str(fw.fetchError));
        if (str(fw.listError) && fw.listError !== pfw.listError) announce(str(fw.listError));

        const admin = obj(s.admin);
        if (admin.statusSeq !== obj(p.admin).statusSeq && str(admin.status))
            announce(str(admin.status), { again: true });
    });
    pageNotices.subscribe((list) => {
        if (list.length) announce(list[list.length - 1].text, { again: true });
    });
}
