// A store's value as component state. The subscription is made before the browser paints, and the
// store is read again once subscribed: a push that came between the first draw and the subscription
// is never missed, however long the core stays quiet afterwards.
import { useState, useLayoutEffect, useRef } from '../html.js';

export function useStore(store) {
    const [value, setValue] = useState(() => store.get());
    useLayoutEffect(() => {
        const update = () => setValue(() => store.get());
        const off = store.subscribe(update);
        update();
        return off;
    }, [store]);
    return value;
}

// The store's snapshot for a view that shows a part of it: the view draws again only when
// same(snapshot it drew, new snapshot) is false, and reads the latest snapshot whenever it draws.
// Subscribed and read again as useStore is.
export function useSnapshot(store, same) {
    const [, redraw] = useState(0);
    const snap = store.get();
    const drawn = useRef(snap);
    drawn.current = snap;
    const sameNow = useRef(same);
    sameNow.current = same;
    useLayoutEffect(() => {
        const check = () => {
            if (!sameNow.current(drawn.current, store.get())) redraw((n) => n + 1);
        };
        const off = store.subscribe(check);
        check();
        return off;
    }, [store]);
    return snap;
}
