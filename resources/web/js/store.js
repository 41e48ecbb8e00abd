// The last snapshot the core pushed, and who wants to hear of the next one. The page keeps no other
// copy of the instrument's state.
let snapshot = null;
const listeners = new Set();

function notify(set, value) {
    for (const fn of [...set]) {
        try {
            fn(value);
        } catch (e) {
            console.error('listener failed', e);
        }
    }
}

export const store = {
    get() {
        return snapshot;
    },
    subscribe(fn) {
        listeners.add(fn);
        return () => listeners.delete(fn);
    },
    // The bridge's entry; anything but an object is not a snapshot and leaves the last one in place.
    set(value) {
        if (value === null || typeof value !== 'object' || Array.isArray(value)) return false;
        snapshot = value;
        notify(listeners, snapshot);
        return true;
    },
};

// The one status message the page shows (the status bar and the library both show it): the core's
// library status as it changes, or the page's own word on what it did (an export saved, a dialog
// closed), whichever came last.
let line = { text: '', error: false, seq: 0 };
const lineListeners = new Set();

export const statusLine = {
    get() {
        return line;
    },
    subscribe(fn) {
        lineListeners.add(fn);
        return () => lineListeners.delete(fn);
    },
    say(text, error = false) {
        line = { text: String(text), error: error === true, seq: line.seq + 1 };
        notify(lineListeners, line);
    },
};

// Problems of the page itself (a call without answer, a view that failed), shown in the status bar
// beside the instrument's own errors. Newest last, a few kept.
let notices = [];
const noticeListeners = new Set();

export const pageNotices = {
    get() {
        return notices;
    },
    subscribe(fn) {
        noticeListeners.add(fn);
        return () => noticeListeners.delete(fn);
    },
    add(text) {
        notices = [...notices.slice(-3), { text: String(text), seq: Date.now() + Math.random() }];
        notify(noticeListeners, notices);
    },
    dismiss() {
        notices = [];
        notify(noticeListeners, notices);
    },
};
