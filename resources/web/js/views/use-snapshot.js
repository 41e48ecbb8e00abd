// A store's value as component state. The subscription is made before the browser paints, and the
// store is read again once subscribed: a push that came between the first draw and the subscription
// is never missed, however long the core stays quiet afterwards.
import { useState, useLayoutEffect } from '../html.js';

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
