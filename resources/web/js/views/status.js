// The status bar: what the link to the instrument is doing, in the session's own words.
import { html, useState, useEffect } from '../html.js';
import { gesture } from '../bridge.js';
import { pageNotices } from '../store.js';
import { obj, str, int, bool } from '../snap.js';

const connectionWords = {
    'no port': 'No TARVEN found',
    connecting: 'Connecting to TARVEN',
    connected: 'Connected',
    'no response': 'TARVEN does not answer',
};
const dotClass = { connected: 'connected', connecting: 'connecting', 'no response': 'lost' };

export function StatusBar({ snap }) {
    const s = obj(snap);
    const connection = str(s.connection, 'no port');
    const device = obj(s.device);
    const library = obj(s.library);
    const busy = str(s.busy);
    const task = str(library.task);
    const total = int(library.total);
    const done = int(library.done);
    const reading = str(s.reading);
    const libraryStatus = str(library.status);
    const connected = connection === 'connected';
    const firmware = snap ? s.firmware : undefined;
    return html`<header class="statusbar" role="status" aria-live="polite" aria-label="Instrument status">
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
        ${connected && s.editorApi === false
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
                      >${task}: <span class="num">${done} of ${total}</span>
                      <span class="progress" aria-hidden="true"
                          ><span
                              class="progress-fill"
                              style=${`display:block;width:${Math.min(100, (100 * done) / total)}%`}
                          ></span></span
                  ></span>`
                : null}
            ${libraryStatus
                ? html`<span
                      class=${bool(library.error) ? 'problem' : 'muted'}
                      data-testid="last-status"
                      role=${bool(library.error) ? 'alert' : null}
                      >${libraryStatus}</span
                  >`
                : null}
            <button
                class="btn small"
                onClick=${() => gesture({ type: 'rescan' })}
                title="Look for TARVEN again"
            >
                Rescan
            </button>
        </span>
    </header>`;
}

// The page's own problems (an unanswered call, a view that failed).
export function NoticeBar() {
    const [notices, setNotices] = useState(pageNotices.get());
    useEffect(() => pageNotices.subscribe(setNotices), []);
    if (!notices.length) return html`<div class="notices"></div>`;
    return html`<div class="notice-bar" role="alert" data-testid="page-notice">
        <span>${notices[notices.length - 1].text}</span>
        <button class="btn small" onClick=${() => pageNotices.dismiss()}>Dismiss</button>
    </div>`;
}
