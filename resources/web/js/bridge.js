// The one channel between the page and the core: every call goes out as a "TARVEN" envelope with its
// own id and comes back through __tarvenReply; model pushes arrive through __tarven.emit and go to the
// store. Nothing else in the page talks to the channel.
import { store, pageNotices } from './store.js';

const replyTimeoutMs = 15000;
// These answer only after the user closed a file dialog, however long that takes.
const untimed = new Set(['saveFile', 'openFile', 'openFolder']);

const pending = new Map();
let nextId = 1;

function channel() {
    const handler = window.webkit?.messageHandlers?.tarven;
    if (handler && typeof handler.postMessage === 'function') return (text) => handler.postMessage(text);
    const webview = window.chrome?.webview;
    if (webview && typeof webview.postMessage === 'function') return (text) => webview.postMessage(text);
    return null;
}

export function call(name, ...args) {
    return new Promise((resolve, reject) => {
        const post = channel();
        if (!post) {
            const error = new Error('no connection to the program: the page runs outside it');
            pageNotices.add(error.message);
            reject(error);
            return;
        }
        const id = nextId++;
        const entry = { resolve, reject, timer: 0 };
        if (!untimed.has(name)) {
            entry.timer = setTimeout(() => {
                pending.delete(id);
                const error = new Error(`the program did not answer "${name}"`);
                pageNotices.add(error.message);
                reject(error);
            }, replyTimeoutMs);
        }
        pending.set(id, entry);
        try {
            post(JSON.stringify({ msg: 'TARVEN', id, name, args }));
        } catch (e) {
            clearTimeout(entry.timer);
            pending.delete(id);
            pageNotices.add(`could not reach the program: ${e.message}`);
            reject(e);
        }
    });
}

export function gesture(obj) {
    return call('gesture', obj);
}

function onReply(id, value) {
    const entry = pending.get(id);
    if (!entry) return; // a late answer after its time-out, or someone else's id
    pending.delete(id);
    clearTimeout(entry.timer);
    entry.resolve(value);
}

function onEmit(event, data) {
    // Anything but an object is no snapshot: the last one stays, and so does its connection mark.
    if (event !== 'model' || data === null || typeof data !== 'object' || Array.isArray(data)) return;
    const connection = typeof data.connection === 'string' ? data.connection : 'no port';
    const root = document.documentElement;
    if (root.dataset.connection !== connection) root.dataset.connection = connection;
    store.set(data);
}

window.__tarvenReply = onReply;
window.__tarven = { emit: onEmit };

// A model that came as a reply ("requestModel") goes the same way as a pushed one.
export function receiveModel(data) {
    onEmit('model', data);
}
