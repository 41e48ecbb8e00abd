// What a push draws again: only the parts whose slice of the snapshot changed. The store keeps the
// parts a push left as they were (and never an old part in place of a changed one); the page's
// components that render are counted through Preact's render hook, and what the push changed in the
// document through a MutationObserver; a hidden view draws the latest snapshot when it is shown, and
// a field the user edited shows the snapshot's value again once the next snapshot comes.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import path from 'node:path';
import { pathToFileURL } from 'node:url';
import { env, haveTools } from './harness.mjs';
import { baseModel, bound, openView, withPage } from './manage_harness.mjs';

test('a new snapshot keeps the parts of the last one that it equals, and only those', async (t) => {
    if (!haveTools(t, { browser: false })) return;
    const { share } = await import(pathToFileURL(path.join(env.pageDir, 'js/store.js')).href);
    const last = () => ({ a: { x: 1, y: [1, 2, { z: 3 }] }, b: { w: 'w' }, list: [{ s: 1 }, { s: 2 }] });
    // [what, change of a copy of the last snapshot, the top-level parts kept from the last one]
    const cases = [
        ['nothing', () => {}, 'all'],
        ['a leaf', (m) => (m.a.y[2].z = 4), ['b', 'list']],
        ['a key gone', (m) => delete m.b.w, ['a', 'list']],
        ['a key more', (m) => (m.b.v = 'v'), ['a', 'list']],
        ['a key that is undefined now', (m) => (m.b.w = undefined), ['a', 'list']],
        ['a key for another that is undefined', (m) => { delete m.b.w; m.b.v = undefined; }, ['a', 'list']],
        ['a shorter list', (m) => m.list.pop(), ['a', 'b']],
        ['a longer list', (m) => m.list.push({ s: 3 }), ['a', 'b']],
        ['an object that is a list now', (m) => (m.b = ['w']), ['a', 'list']],
        ['a number that is a text now', (m) => (m.a.x = '1'), ['b', 'list']],
    ];
    // Both with the same part nested deeper than the store looks: taken as new, the rest kept.
    const deep = (m) => (m.a.x = JSON.parse(`${'{"d":'.repeat(12)}1${'}'.repeat(12)}`));
    cases.push(['an unchanged part deeper than the bound', deep, ['b', 'list'], deep]);
    for (const [what, change, kept, both = () => {}] of cases) {
        const prev = last();
        const next = last();
        both(prev);
        change(next);
        const expected = structuredClone(next);
        const result = share(prev, next);
        assert.deepEqual(result, expected, `${what}: the new snapshot's content`);
        if (kept === 'all') {
            assert.equal(result, prev, `${what}: the last snapshot itself`);
            continue;
        }
        for (const key of Object.keys(prev))
            assert.equal(result[key] === prev[key], kept.includes(key), `${what}: ${key} ${kept.includes(key) ? 'kept' : 'new'}`);
    }
    // Within a list that changed, the elements that did not are the last one's.
    const prev = last();
    const next = last();
    next.list[1].s = 5;
    const result = share(prev, next);
    assert.notEqual(result.list, prev.list);
    assert.equal(result.list[0], prev.list[0]);
    assert.deepEqual(result.list[1], { s: 5 });
});

// Starts counting in the page: the components that render and the nodes that change.
function watch(page) {
    return page.evaluate(async () => {
        const { options, Fragment } = await import(new URL('vendor/preact.js', location.href).href);
        window.__drawn = [];
        window.__changed = [];
        if (!window.__watching) {
            window.__watching = true;
            const before = options.__r;
            options.__r = (vnode) => {
                window.__drawn.push(vnode.type === Fragment ? 'Fragment' : vnode.type.name);
                before?.(vnode);
            };
            new MutationObserver((list) => window.__changed.push(...list.map((m) => m.target))).observe(document.body, {
                subtree: true,
                childList: true,
                attributes: true,
                characterData: true,
            });
        }
    });
}

// After two frames: the components drawn, and each changed node outside `scope` (a selector).
function seen(page, scope) {
    return page.evaluate(async (scope) => {
        for (let i = 0; i < 2; i++) await new Promise((r) => requestAnimationFrame(r));
        const describe = (n) => {
            const el = n.nodeType === 1 ? n : n.parentElement;
            return `${el?.tagName ?? '?'}.${el?.getAttribute?.('class') ?? ''}[${el?.getAttribute?.('data-key') ?? ''}]`;
        };
        const inScope = (n) => {
            const el = n.nodeType === 1 ? n : n.parentElement;
            return !!scope && !!el?.closest(scope);
        };
        return {
            drawn: window.__drawn,
            inside: window.__changed.filter(inScope).length,
            outside: [...new Set(window.__changed.filter((n) => !inScope(n)).map(describe))],
        };
    }, scope);
}

const count = (list, name) => list.filter((n) => n === name).length;

test('a push draws again only what its change shows, in the editor and the views mounted beside it', (t) =>
    withPage(t, { corePushes: false }, async (h, page) => {
        const core = await baseModel(h);
        const edited = core.ui?.targets?.[0] ?? 0;
        const other = (edited + 1) % 6;
        const mods = [
            { s: 1, d: 3, depth: 0.5, pos: true, on: true },
            { s: 2, d: 7, depth: 0.25, pos: false, on: true },
            { s: 5, d: 10, depth: 0.75, pos: true, on: false },
        ];
        const base = structuredClone(core);
        base.groups[edited].mods = mods;
        await h.pushModel(JSON.stringify(base));
        // The other views are mounted, with the answers they asked for, then hidden.
        const marks = {
            Library: '.slot:not(.slot-empty)',
            Firmware: '.firmware-view table.catalogue',
            Service: '#view-service input[type="password"]',
            Editor: '.knob[data-key="wave"]',
        };
        for (const [view, mark] of Object.entries(marks)) {
            await openView(page, view);
            await page.locator(mark).first().waitFor({ timeout: bound });
        }

        const wave = base.groups[edited].params.wave;
        const cases = [
            {
                what: 'one parameter of the edited group',
                change: (m) => (m.groups[edited].params.wave = { ...wave, v: (wave.v + 9) % 128 }),
                scope: '.knob[data-key="wave"]',
                allowed: ['Control', 'Knob'],
                once: ['Knob'],
            },
            {
                what: 'one modulation of the edited group',
                change: (m) => (m.groups[edited].mods[1] = { ...mods[1], depth: 0.5 }),
                scope: '.cell[data-s="2"][data-d="7"]',
                allowed: ['ModMatrix', 'Matrix', 'Memo', 'MatrixRow', 'Fragment'],
                once: ['MatrixRow'],
            },
            {
                what: 'a parameter of a group that is not shown',
                change: (m) => (m.groups[other].params.wave = { ...wave, v: (wave.v + 5) % 128 }),
                allowed: [],
            },
            { what: 'the same snapshot again', change: () => {}, allowed: [] },
        ];
        let last = base;
        for (const { what, change, scope, allowed, once = [] } of cases) {
            const next = structuredClone(last);
            change(next);
            await watch(page);
            await h.pushModel(JSON.stringify(next));
            const { drawn, inside, outside } = await seen(page, scope);
            assert.deepEqual(outside, [], `${what}: nothing outside ${scope ?? 'the page'} changes`);
            assert.deepEqual(drawn.filter((n) => !allowed.includes(n)), [], `${what}: drawn again`);
            for (const name of once) assert.equal(count(drawn, name), 1, `${what}: one ${name} drawn`);
            if (scope) assert.ok(inside > 0, `${what}: the change shows in ${scope}`);
            last = next;
        }

        // While another view is shown the editor draws nothing; shown again, it has the latest value.
        await openView(page, 'Library');
        const hidden = structuredClone(last);
        hidden.groups[edited].params.wave = { ...wave, v: (wave.v + 17) % 128 };
        await watch(page);
        await h.pushModel(JSON.stringify(hidden));
        const { drawn } = await seen(page, null);
        assert.deepEqual(drawn, [], 'a hidden editor and the library draw nothing for a knob turn');
        await openView(page, 'Editor');
        await page
            .locator(`.knob[data-key="wave"][aria-valuenow="${(wave.v + 17) % 128}"]`)
            .waitFor({ timeout: bound });
        assert.deepEqual(h.pageErrors, []);
    }));

test('a field the user changed shows the snapshot again with the next push, one equal to the last too', (t) =>
    withPage(t, { corePushes: false }, async (h, page) => {
        const base = await baseModel(h);
        await h.pushModel(JSON.stringify(base));
        const voice = page.getByRole('combobox', { name: 'Voice 1' });
        const brightness = page.getByRole('spinbutton', { name: 'LED brightness' });
        const owner = await voice.inputValue();
        const level = await brightness.inputValue();
        await voice.selectOption(owner === '1' ? '2' : '1');
        await brightness.fill(level === '3' ? '4' : '3');
        await page.keyboard.press('Tab');
        await h.pushModel(JSON.stringify(base));
        await page.waitForFunction(
            ([o, l]) => document.getElementById('voice-0')?.value === o && document.getElementById('brightness')?.value === l,
            [owner, level],
            { timeout: bound },
        );
        assert.deepEqual(h.pageErrors, []);
    }));
