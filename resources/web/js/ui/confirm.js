// Asks before something is overwritten. The dialog module draws the real confirmation; should it fail
// to load, a small modal of our own asks the same question, so no overwrite goes unasked.
let dialogModule = null;
const loading = import('./dialog.js')
    .then((m) => {
        if (typeof m.confirmAction === 'function') dialogModule = m;
    })
    .catch(() => {});

export async function confirmAction(options) {
    await loading;
    if (dialogModule) return dialogModule.confirmAction(options);
    return fallbackConfirm(options);
}

function fallbackConfirm({ title = 'Please confirm', message = '', confirmLabel = 'OK' } = {}) {
    return new Promise((resolve) => {
        const previous = document.activeElement;
        const backdrop = document.createElement('div');
        backdrop.style.cssText =
            'position:fixed;inset:0;background:rgba(0,0,0,.55);display:flex;align-items:center;justify-content:center;z-index:100';
        const box = document.createElement('div');
        box.className = 'panel';
        box.setAttribute('role', 'dialog');
        box.setAttribute('aria-modal', 'true');
        box.setAttribute('aria-labelledby', 'fallback-confirm-title');
        box.style.cssText = 'max-width:440px;padding:14px;display:flex;flex-direction:column;gap:10px';
        const h = document.createElement('div');
        h.id = 'fallback-confirm-title';
        h.style.fontWeight = '600';
        h.textContent = title;
        const p = document.createElement('div');
        p.textContent = message;
        const row = document.createElement('div');
        row.className = 'toolbar';
        row.style.justifyContent = 'flex-end';
        const cancel = document.createElement('button');
        cancel.className = 'btn';
        cancel.textContent = 'Cancel';
        const ok = document.createElement('button');
        ok.className = 'btn primary danger';
        ok.textContent = confirmLabel;
        row.append(cancel, ok);
        box.append(h, p, row);
        backdrop.append(box);
        const done = (answer) => {
            backdrop.remove();
            previous?.focus?.();
            resolve(answer);
        };
        cancel.onclick = () => done(false);
        ok.onclick = () => done(true);
        backdrop.addEventListener('keydown', (e) => {
            if (e.key === 'Escape') {
                e.preventDefault();
                done(false);
            } else if (e.key === 'Tab') {
                // Focus stays inside the question.
                e.preventDefault();
                (document.activeElement === ok ? cancel : ok).focus();
            }
        });
        document.body.append(backdrop);
        cancel.focus();
    });
}
