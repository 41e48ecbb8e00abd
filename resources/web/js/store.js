// The page's few values that views follow: the last snapshot the core pushed (the page keeps no other
// copy of the instrument's state), the status line and the page's own problems.

import { fieldsSame } from './snap.js';

// A value, and who wants to hear of the next one.
export function watched(initial) {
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

// The parts of a new snapshot that equal the last one's are replaced by the last one's, so that a
// view tells by identity alone whether its part changed (a knob turn leaves all but one value as it
// was). `next` is the store's own and is changed in place; below maxDepth parts are taken as new.
const maxDepth = 12;
const isObject = (x) => x !== null && typeof x === 'object';

export function share(prev, next) {
    return prev !== next && isObject(prev) && isObject(next) ? shareParts(prev, next, 0) : next;
}

// Each part once, without allocating: most of a snapshot is the same as the last one.
function shareParts(prev, next, depth) {
    const deeper = depth + 1 < maxDepth;
    if (Array.isArray(next)) {
        if (!Array.isArray(prev)) return next;
        let same = prev.length === next.length;
        for (let i = 0; i < next.length; ++i) {
            const a = prev[i];
            const b = next[i];
            if (a === b) continue;
            if (deeper && isObject(a) && isObject(b) && shareParts(a, b, depth + 1) === a) next[i] = a;
            else same = false;
        }
        return same ? prev : next;
    }
    if (Array.isArray(prev)) return next;
    let same = true;
    let count = 0;
    for (const key in next) {
        ++count;
        const a = prev[key];
        const b = next[key];
        if (a === b) {
            if (a === undefined && !(key in prev)) same = false;
            continue;
        }
        if (deeper && isObject(a) && isObject(b) && shareParts(a, b, depth + 1) === a) next[key] = a;
        else same = false;
    }
    if (!same) return next;
    for (const key in prev) --count;
    return count === 0 ? prev : next;
}

const snapshot = watched(null);
export const store = {
    get: snapshot.get,
    subscribe: snapshot.subscribe,
    // The bridge's entry; anything but an object is not a snapshot and leaves the last one in place.
    // Every snapshot is told, one equal to the last one too (it is that same object then).
    set(value) {
        if (value === null || typeof value !== 'object' || Array.isArray(value)) return false;
        snapshot.put(share(snapshot.get(), value));
        return true;
    },
};

// The store as a view sees it that shows only some of the snapshot's fields: it hears of a new
// snapshot only when one of those changed (parts keep their identity while they are the same).
export function sliceOf(source, fields) {
    const slice = watched(source.get());
    const same = fieldsSame(...fields);
    source.subscribe((next) => {
        if (!same(slice.get(), next)) slice.put(next);
    });
    return { get: source.get, subscribe: slice.subscribe };
}

// The store for a view that is not always shown: it hears of new snapshots only while shown, and of
// the latest one as soon as it is shown again.
export function whileShown(source) {
    const gate = watched(source.get());
    let shown = true;
    let missed = false;
    source.subscribe((next) => {
        if (shown) gate.put(next);
        else missed = true;
    });
    return {
        get: source.get,
        subscribe: gate.subscribe,
        show(on) {
            shown = on;
            if (on && missed) {
                missed = false;
                gate.put(source.get());
            }
        },
    };
}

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
