// The core may push its model once and then stay quiet (no instrument attached): a page that gets
// exactly one push, in the moment after a view was first drawn and before anything else ran, shows
// it in that view. The snapshot and the answers are the real core's; the push is timed by the page's
// own DOM: it comes in the microtask right after the view's first elements appear.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { bound, CoreHost, env, launchPage, missingTools, pageUrl, waitUntil } from './harness.mjs';

const skip = missingTools();
if (skip && env.requireAll) throw new Error(`cannot run: ${skip}`);

let core;
const answers = {};
before(async () => {
    if (skip) return;
    core = new CoreHost();
    await core.next((o) => o.t === 'ready', 'ready line');
    await waitUntil(async () => (await core.call('requestModel')).connection === 'connected', 'a connection');
    await core.call('gesture', [{ type: 'manifest' }]);
    answers.model = await waitUntil(async () => {
        const m = await core.call('requestModel');
        return m.synced && !m.busy && m.preset?.name && m.library.loaded && m;
    }, 'a synced model with its list');
    answers.library = await core.call('requestLibrary');
    answers.changelogs = await core.call('requestChangelogs');
});
after(async () => {
    if (core) assert.equal((await core.close()).code, 0);
});

// The one push comes when selector first matches; every call gets the core's answer, except
// requestModel, which gets none that is a model.
function onePush({ snapshot, library, changelogs, selector }) {
    window.__calls = [];
    window.webkit = {
        messageHandlers: {
            tarven: {
                postMessage(text) {
                    const m = JSON.parse(text);
                    window.__calls.push(m.name);
                    const value = { requestLibrary: library, requestChangelogs: changelogs, requestModel: null }[m.name];
                    setTimeout(() => window.__tarvenReply(m.id, value === undefined ? true : value), 0);
                },
            },
        },
    };
    let pushed = false;
    new MutationObserver((_, observer) => {
        if (pushed || !document.querySelector(selector)) return;
        pushed = true;
        observer.disconnect();
        window.__tarven.emit('model', snapshot);
    }).observe(document, { childList: true, subtree: true });
}

const unlocked = (m) => ({ ...m, admin: { ...m.admin, unlocked: true } });
const cases = [
    ['the shell', null, '.main', (m) => m, async (page, m) => {
        await page.getByTestId('connection').getByText('Connected').waitFor({ timeout: bound });
        await page.getByTestId('preset-name').getByText(m.preset.name).waitFor({ timeout: bound });
    }],
    ['the library', 'Library', '.library-view', (m) => m, async (page, m) => {
        await page.locator('.library-note').getByText(`${m.library.used} of the 216 slots are in use.`).waitFor({ timeout: bound });
    }],
    ['the firmware view', 'Firmware', '.firmware-view', (m) => m, async (page, m) => {
        await page.getByText(`TARVEN runs firmware ${m.device.version}`).waitFor({ timeout: bound });
    }],
    ['the service view', 'Service', '.service-view', unlocked, async (page) => {
        await page.getByRole('region', { name: 'Advanced values' }).waitFor({ timeout: bound });
    }],
];

for (const [name, tab, selector, shape, shows] of cases)
    test(`${name} shows the one push that came right after it was drawn`, async (t) => {
        if (skip) return t.skip(skip);
        const { browser, page } = await launchPage();
        try {
            const snapshot = shape(answers.model);
            await page.addInitScript(onePush, { snapshot, library: answers.library, changelogs: answers.changelogs, selector });
            await page.goto(pageUrl());
            if (tab) await page.getByRole('tab', { name: tab, exact: true }).click();
            await shows(page, snapshot);
            assert.ok((await page.evaluate(() => window.__calls)).includes('requestModel'));
        } finally {
            await browser.close();
        }
    });
