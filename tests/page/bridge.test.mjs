// The bridge against the real core: answers find their own calls by id whatever their order, and a
// call's time-out (on the page's fake clock) says nothing once the call was answered.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { haveTools, PageSession, waitUntil } from './harness.mjs';

async function session(t, options) {
    if (!haveTools(t)) return null;
    const s = await PageSession.start(options);
    t.after(() => s.close());
    await s.page.waitForFunction(() => document.documentElement.dataset.connection === 'connected');
    return s;
}

// Holds back the core's answers to the calls of these names that the page makes from now on.
function holdAnswers(s, names) {
    const mark = s.messages.length;
    s.holdReply = (id) => s.messages.slice(mark).some((m) => m.id === id && names.includes(m.name));
}

test('two calls in flight answered in reverse order resolve with their own values', async (t) => {
    const s = await session(t);
    if (!s) return;
    holdAnswers(s, ['requestLibrary', 'requestModel']);
    await s.page.evaluate(async () => {
        const { call } = await import('./js/bridge.js');
        window.__both = Promise.all([call('requestLibrary'), call('requestModel')]);
    });
    await waitUntil(() => s.held.length === 2, 'both answers held');
    s.holdReply = null;
    await s.evaluate(s.held[1]);
    await s.evaluate(s.held[0]);
    const [library, model] = await s.page.evaluate(() => window.__both);
    assert.ok(Array.isArray(library.entries), 'the library call got the library');
    assert.equal(model.connection, 'connected', 'the model call got the model');
});

test('an answered call gives no "did not answer" notice when its time-out falls due', async (t) => {
    const s = await session(t, { clock: true });
    if (!s) return;
    await s.page.clock.pauseAt((await s.page.evaluate(() => Date.now())) + 1000);
    // One call is answered, one is not: only the second may give a notice once the time-outs pass.
    holdAnswers(s, ['requestChangelogs']);
    await s.page.evaluate(async () => {
        const { call } = await import('./js/bridge.js');
        window.__answered = false;
        call('requestLibrary').then(() => (window.__answered = true));
        call('requestChangelogs').catch(() => {});
    });
    await waitUntil(() => s.page.evaluate(() => window.__answered), 'the answer to requestLibrary');
    await s.page.clock.runFor(20000);
    const notices = await s.page.evaluate(async () => (await import('./js/store.js')).pageNotices.get().map((n) => n.text));
    assert.deepEqual(notices, ['the program did not answer "requestChangelogs"']);
});
