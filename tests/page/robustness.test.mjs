// Pushed snapshots that are broken, partial or carry more than the page knows: the page keeps
// drawing, never runs what a text holds, and shows the next good snapshot as usual.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { haveTools, connectedSession, waitUntil, paramValue, CoreHost } from './harness.mjs';

// What the page looks like after a push: did it keep going, and did any panel give up?
function pageState() {
    return {
        statusbar: !!document.querySelector('.statusbar'),
        knobs: document.querySelectorAll('[role="slider"]').length,
        failed: [...document.querySelectorAll('.refusal[role="alert"]')].map((e) => e.textContent.trim()),
        injected: document.querySelectorAll('img, script:not([type="module"]):not([src])').length,
        connection: document.documentElement.dataset.connection,
        name: document.querySelector('[data-testid="preset-name"]')?.textContent.trim(),
    };
}

test('broken snapshots leave the page drawing and a later good one shows again', async (t) => {
    if (!haveTools(t)) return;
    const s = await connectedSession();
    try {
        const page = s.page;
        const good = await s.requestModel();
        const cases = [
            ['an empty object', {}],
            ['members of the wrong types', {
                connection: 5, groups: 'nope', preset: [], ui: { targets: [7, 'x', -1], selected: 'all' },
                library: { task: 'reading', total: 'many', done: null }, undo: '5', device: 'x', busy: 12,
            }],
            ['broken voice groups', {
                ...good,
                groups: [{ params: { wave: 'x', attack: { v: 'y' }, range: null }, mods: [{ s: 99, d: -1 }, { s: 'a' }, null, 3],
                    voices: [7, 'a', null], detached: 'no' }, null, 5, 'x', [], {}],
            }],
            ['huge and negative numbers', {
                ...good, undo: -3, library: { ...good.library, task: 'copying', total: 1e300, done: -5 }, automationTarget: 99,
            }],
            ['markup in texts', {
                ...good, preset: { ...good.preset, name: '<img src=x onerror="window.__owned=1">' }, busy: '<script>window.__owned=2</script>',
            }],
            ['no preset and no groups', { ...good, preset: undefined, groups: undefined }],
        ];
        for (const [what, snap] of cases) {
            await s.pushModel(JSON.stringify(snap));
            const st = await page.evaluate(pageState);
            assert.ok(st.statusbar, `${what}: the status bar is there`);
            assert.deepEqual(st.failed, [], `${what}: no panel failed to draw`);
            assert.equal(st.injected, 0, `${what}: no markup from a text became an element`);
            assert.ok(st.knobs >= 20, `${what}: the editor still shows its controls (${st.knobs})`);
            assert.equal(st.connection, typeof snap.connection === 'string' ? snap.connection : 'no port', `${what}: the connection mark`);
            if (what === 'markup in texts') assert.equal(st.name, snap.preset.name, 'the name shows as text');
        }
        assert.equal(await page.evaluate(() => window.__owned), undefined, 'no text ran as script');

        // Texts that are not snapshots are not taken at all.
        const before = await page.evaluate(pageState);
        for (const text of ['null', '42', '"model"', '[1,2,3]']) await s.pushModel(text);
        assert.deepEqual(await page.evaluate(pageState), before, 'non-objects change nothing');

        // A good snapshot with unknown keys at every level draws like the good one.
        const extra = structuredClone(good);
        extra.futureFeature = { deep: [1, { x: 2 }] };
        extra.preset.futureFlag = true;
        extra.groups.forEach((g) => {
            g.futureGroupKey = 'x';
            g.params.futureParam = { v: 3, o: 3, f: 0.1, w: 9 };
            if (g.params.wave && typeof g.params.wave === 'object') g.params.wave.extra = 'y';
        });
        await s.pushModel(JSON.stringify(extra));
        const wave = page.getByRole('slider', { name: 'Wave', exact: true });
        await waitUntil(async () => Number(await wave.getAttribute('aria-valuenow')) === paramValue(good, 0, 'wave'), 'Wave as in the good snapshot');
        const st = await page.evaluate(pageState);
        assert.equal(st.name, good.preset.name);
        assert.equal(st.connection, 'connected');
        assert.deepEqual(st.failed, []);
        assert.deepEqual(s.pageErrors, [], 'no script error in the page');
        assert.deepEqual(s.evalErrors, []);
    } finally {
        await s.close();
    }
});

test('the core behind the page takes any line of its envelope and refuses a page message nested too deep', async (t) => {
    if (!haveTools(t, { browser: false })) return;
    const host = new CoreHost();
    try {
        await host.next((o) => o.t === 'ready', 'ready line');
        const deep = '['.repeat(100000) + ']'.repeat(100000);
        const odd = ['{"t":5}', '{"t":["message"]}', '{"t":"open","on":"yes"}', '{"t":"answer","path":7}',
            '{"t":"message","text":7}', '[]', 'not json', `{"t":${deep}}`, `{"t":"message","text":"x","extra":${deep}}`];
        for (const line of odd) host.child.stdin.write(`${line}\n`);
        const reply = (id) => (o) => o.t === 'script' && o.text.startsWith(`window.__tarvenReply&&__tarvenReply(${id},`);
        const library = host.next(reply(77), 'the reply after the odd lines');
        host.send({ t: 'message', text: JSON.stringify({ msg: 'TARVEN', id: 77, name: 'requestLibrary' }) });
        await library;
        const refused = host.next(reply(78), 'the answer to a message nested too deep');
        host.send({ t: 'message', text: `{"msg":"TARVEN","id":78,"name":"gesture","args":${deep}}` });
        assert.equal((await refused).text, 'window.__tarvenReply&&__tarvenReply(78,null)');
        assert.match(host.stderr, /page message refused: nested deeper than 32 levels/);
    } finally {
        const { code, signal } = await host.close();
        assert.deepEqual({ code, signal }, { code: 0, signal: null }, host.stderr.slice(-2000));
    }
});
