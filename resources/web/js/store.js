// The page's few values that views follow: the last snapshot the core pushed (the page keeps no other
// copy of the instrument's state), the status line and the page's own problems.

// A value, and who wants to hear of the next one.
function watched(initial) {
    let value = initial;
    const listeners = new Set();
    return {
        get: () => value,
        subscribe(fn) {
            listeners.add(fn);
            return () => listeners.delete(fn);
        },
        put(next) {
            value = next;
            for (const fn of [...listeners]) {
                try {
                    fn(value);
                } catch (e) {
                    console.error('listener failed', e);
                }
            }
        },
    };
}

const snapshot = watched(null);
export const store = {
    get: snapshot.get,
    subscribe: snapshot.subscribe,
    // The bridge's entry; anything but an object is not a snapshot and leaves the last one in place.
    set(value) {
        if (value === null || typeof value !== 'object' || Array.isArray(value)) return false;
        snapshot.put(value);
        return true;
    },
};

// The one status message the page shows (the status bar and the library both show it): the core's
// library status as it changes, or the page's own word on what it did (an export saved, a dialog
// closed), whichever came last.
const line = watched({ text: '', error: false, seq: 0 });
export const statusLine = {
    get: line.get,
    subscribe: line.subscribe,
    say(text, error = false) {
        line.put({ text: String(text), error: error === true, seq: line.get().seq + 1 });
    },
};

// Problems of the page itself (a call without answer, a view that failed), shown in the status bar
// beside the instrument's own errors. Newest last, a few kept.
const notices = watched([]);
export const pageNotices = {
    get: notices.get,
    subscribe: notices.subscribe,
    add(text) {
        notices.put([...notices.get().slice(-3), { text: String(text), seq: Date.now() + Math.random() }]);
    },
    dismiss() {
        notices.put([]);
    },
};
