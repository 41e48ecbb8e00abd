// The last pushed snapshot as component state.
import { useState, useEffect } from '../html.js';

export function useSnapshot(store) {
    const [snap, setSnap] = useState(store.get());
    useEffect(() => store.subscribe(() => setSnap(store.get())), [store]);
    return snap;
}
