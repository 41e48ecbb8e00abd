// Modal dialogs: the confirmation every loss goes through, and a generic dialog for forms.
// Plain DOM, so any view (and the editor) can use them without sharing a component tree.

import { ensureStyles } from './styles.js';

let open = null; // one dialog at a time: a second request waits for the first to close

const focusable = (root) =>
    [
        ...root.querySelectorAll('button, [href], input, select, textarea, [tabindex]:not([tabindex="-1"])'),
    ].filter((el) => !el.disabled && el.offsetParent !== null);

let queue = Promise.resolve();

// showDialog({title, message, body, actions}) -> Promise of the chosen action's value.
// actions: [{label, value, primary, danger}]; Escape and the backdrop give the value of the
// action marked cancel (or false).
export function showDialog({ title, message, body, actions }) {
    ensureStyles();
    const run = () =>
        new Promise((resolve) => {
            const previous = document.activeElement;
            const backdrop = document.createElement('div');
            backdrop.className = 'dialog-backdrop';
            const box = document.createElement('div');
            box.className = 'dialog';
            box.setAttribute('role', 'dialog');
            box.setAttribute('aria-modal', 'true');
            const id = 'dlg' + Math.random().toString(36).slice(2, 8);
            const heading = document.createElement('h2');
            heading.id = id + '-t';
            heading.textContent = title || '';
            box.setAttribute('aria-labelledby', heading.id);
            box.append(heading);
            if (message) {
                const p = document.createElement('p');
                p.id = id + '-m';
                p.className = 'dialog-message';
                p.textContent = message;
                box.setAttribute('aria-describedby', p.id);
                box.append(p);
            }
            if (body) box.append(body);
            const row = document.createElement('div');
            row.className = 'dialog-actions';
            const cancelValue = (actions.find((a) => a.cancel) || { value: false }).value;
            const close = (value) => {
                document.removeEventListener('keydown', onKey, true);
                backdrop.remove();
                open = null;
                if (previous && previous.focus && document.contains(previous)) previous.focus();
                resolve(value);
            };
            for (const a of actions) {
                const b = document.createElement('button');
                b.type = 'button';
                b.textContent = a.label;
                b.className = 'btn' + (a.primary ? ' primary' : '') + (a.danger ? ' danger' : '');
                b.dataset.action = String(a.value);
                b.addEventListener('click', () => close(typeof a.read === 'function' ? a.read() : a.value));
                row.append(b);
            }
            box.append(row);
            backdrop.append(box);
            backdrop.addEventListener('mousedown', (e) => {
                if (e.target === backdrop) close(cancelValue);
            });
            const onKey = (e) => {
                if (e.key === 'Escape') {
                    e.preventDefault();
                    e.stopPropagation();
                    close(cancelValue);
                } else if (e.key === 'Tab') {
                    const items = focusable(box);
                    if (!items.length) return e.preventDefault();
                    const first = items[0];
                    const last = items[items.length - 1];
                    if (!box.contains(document.activeElement)) {
                        e.preventDefault();
                        first.focus();
                    } else if (e.shiftKey && document.activeElement === first) {
                        e.preventDefault();
                        last.focus();
                    } else if (!e.shiftKey && document.activeElement === last) {
                        e.preventDefault();
                        first.focus();
                    }
                }
            };
            document.addEventListener('keydown', onKey, true);
            document.body.append(backdrop);
            open = box;
            // The safe choice gets the focus, so a stray Enter loses nothing.
            const start = box.querySelector('[data-autofocus]') || row.querySelector('button');
            if (start) start.focus();
        });
    const result = queue.then(run);
    queue = result.catch(() => {});
    return result;
}

// Asks before anything is lost; resolves true only when the user confirms.
export function confirmAction({ title, message, confirmLabel }) {
    return showDialog({
        title,
        message,
        actions: [
            { label: 'Cancel', value: false, cancel: true },
            { label: confirmLabel || 'OK', value: true, primary: true, danger: true },
        ],
    });
}

export const dialogOpen = () => open !== null;
