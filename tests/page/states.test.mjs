// The page in states the test sets by pushing snapshots (taken from the real core and changed), on a
// fake clock where time matters: what the live region says, the lock-out's count, an installation's
// outcome, the editor's questions and steady toolbar, the terse labels, the keys and the slot menu.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { baseModel, bound, openView, until, withPage } from './manage_harness.mjs';

const fakeNow = (page) => page.evaluate(() => Date.now());
const pause = async (page) => page.clock.pauseAt((await fakeNow(page)) + 1000);
const push = (h, snap) => h.pushModel(JSON.stringify(snap));

// Everything the live region says from now on, with the page's time.
function listen(page) {
    return page.evaluate(() => {
        window.__said = [];
        if (window.__listening) return;
        window.__listening = true;
        const region = document.getElementById('announcer');
        new MutationObserver(() => window.__said.push([Date.now(), region.textContent])).observe(region, {
            childList: true,
            characterData: true,
            subtree: true,
        });
    });
}

function assertSteps(said, pattern, what) {
    const steps = said.filter(([, text]) => pattern.test(text));
    assert.ok(steps.length >= 2 && steps.length <= 3, `${what}: ${steps.length} steps said: ${JSON.stringify(said.slice(0, 8))}`);
    for (let i = 1; i < steps.length; i++)
        assert.ok(steps[i][0] - steps[i - 1][0] >= 5000, `${what}: steps said ${steps[i][0] - steps[i - 1][0]} ms apart`);
}

test('one live region says a long task at its steps, every few seconds at most, and its end once', (t) =>
    withPage(t, { corePushes: false, clock: true }, async (h, page) => {
        const base = await baseModel(h);
        await push(h, base);
        for (const view of ['Library', 'Firmware', 'Service', 'Editor']) await openView(page, view);
        await page.locator('.firmware-view').waitFor({ state: 'attached', timeout: bound });
        const regions = await page.evaluate(() =>
            [...document.querySelectorAll('[aria-live], [role="status"], [role="alert"], [role="log"], [role="timer"]')].map(
                (e) => e.id || e.className,
            ),
        );
        assert.deepEqual(regions, ['announcer'], 'one live region in every view');

        await pause(page);
        await listen(page);
        // A backup of 120 steps, ten a second, as the core reports one.
        const lib = base.library;
        for (let k = 1; k <= 120; k++) {
            await push(h, {
                ...base,
                library: { ...lib, busy: true, task: 'backup', total: 120, done: k, status: `backing up 1.1.${k} (${k})\u2026`, statusSeq: lib.statusSeq + k },
            });
            await page.clock.runFor(100);
        }
        const end = 'backup of 118 presets and the settings done';
        await push(h, { ...base, library: { ...lib, task: '', total: 0, done: 0, status: end, statusSeq: lib.statusSeq + 121 } });
        let said = await page.evaluate(() => window.__said);
        assertSteps(said, /^backup: step \d+ of 120$/, 'the backup');
        assert.deepEqual(said.at(-1)[1], end);
        assert.equal(said.filter(([, text]) => text === end).length, 1, 'the end is said once');
        assert.equal(await page.getByTestId('last-status').innerText(), end);

        // An installation: each step is said when it starts, its percentage every few seconds.
        await page.clock.runFor(6000);
        await listen(page);
        const fw = base.firmwareUpdate;
        for (let p = 0; p <= 100; p++) {
            await push(h, { ...base, firmwareUpdate: { ...fw, running: true, stage: 'Writing the new firmware', percent: p } });
            await page.clock.runFor(100);
        }
        await push(h, { ...base, firmwareUpdate: { ...fw, running: true, stage: 'Waiting for TARVEN to restart', percent: 100 } });
        said = await page.evaluate(() => window.__said);
        assert.equal(said[0][1], 'Writing the new firmware');
        assertSteps(said, /^Writing the new firmware: \d+ %$/, 'the installation');
        assert.equal(said.at(-1)[1], 'Waiting for TARVEN to restart');
        assert.equal(said.length, said.filter(([, x]) => /^Writing the new firmware: \d+ %$/.test(x)).length + 2);
    }));

test("the lock-out keeps the field and Unlock off, counts down from the model's time, one message at a time", (t) =>
    withPage(t, { corePushes: false, clock: true }, async (h, page) => {
        const base = await baseModel(h);
        const admin = (a) => ({ ...base, admin: { ...base.admin, unlocked: false, error: true, status: 'wrong password', ...a } });
        await push(h, admin({ lockoutMs: 0, status: '', error: false, statusSeq: 1 }));
        await openView(page, 'Service');
        await pause(page);
        // The view has been open a while before the lock-out: its count starts from now.
        await page.clock.runFor(30000);
        await push(h, admin({ lockoutMs: 4000, statusSeq: 2 }));
        const field = page.getByLabel('Service password');
        const unlock = page.getByRole('button', { name: 'Unlock' });
        const messages = page.locator('.service-lock .panel-body > p');
        const shows = async (text) => {
            await messages.filter({ hasText: text }).waitFor({ timeout: bound });
            assert.equal(await messages.count(), 2, 'the introduction and one message');
        };
        await shows('wrong password: try again in 4 s');
        assert.ok((await field.isDisabled()) && (await unlock.isDisabled()));
        await page.clock.runFor(1100);
        await shows('wrong password: try again in 3 s');
        // The count never goes past the model's own end: until the core says so, the field stays off.
        await page.clock.runFor(4000);
        await shows('wrong password: try again in a moment');
        assert.ok(await field.isDisabled());
        await push(h, admin({ lockoutMs: 0, statusSeq: 2 }));
        await shows(/^wrong password$/);
        assert.ok((await field.isEnabled()) && (await unlock.isEnabled()));
    }));

test("an installation's outcome: the image's version is a success, another version is said as such", (t) =>
    withPage(t, { corePushes: false }, async (h, page) => {
        const base = await baseModel(h);
        const fw = { ...base.firmwareUpdate, fetchedBytes: 4096, fetchedVersion: '2.1.0', fetchedFrom: 'fw_v2_1_0.bin' };
        await push(h, { ...base, firmwareUpdate: fw });
        await openView(page, 'Firmware');
        await page.getByRole('button', { name: 'Install on TARVEN…' }).click();
        await page.getByRole('dialog').getByRole('button', { name: 'Install', exact: true }).click();
        const done = { ...fw, fetchedBytes: 0, fetchedVersion: '', running: false, done: true, stage: 'Waiting for TARVEN to restart', percent: 100 };
        const result = page.locator('.install-result');
        for (const [version, text, ok] of [
            ['2.1.0', 'Firmware 2.1.0 installed', true],
            ['2.0.0', "TARVEN is back, but with firmware 2.0.0, not 2.1.0 (the image's version)", false],
        ]) {
            await push(h, { ...base, firmwareUpdate: { ...done, result: `Firmware ${version} installed` } });
            await result.filter({ hasText: text }).waitFor({ timeout: bound });
            assert.equal(await result.evaluate((e) => e.classList.contains('error-text')), !ok, text);
            assert.equal(await page.locator('.install-stage').count(), 0, 'the last step is not shown beside the outcome');
        }
    }));

test('the editor: questions before Init, Init group and Reload over changes; a steady toolbar; named marks; keys in pitch order', (t) =>
    withPage(t, { corePushes: false }, async (h, page) => {
        const base = await baseModel(h);
        const dirty = { ...base, preset: { ...base.preset, dirty: true } };
        await push(h, dirty);
        const sent = (types) => h.gestures().filter((g) => types.includes(g.type)).length;
        for (const [button, question] of [
            ['Init', 'Replace the whole sound by the initial preset?'],
            ['Init group', 'Replace voice group 1 by the initial preset?'],
            ['Reload', 'Reload slot 1.1.1?'],
        ]) {
            await page.getByRole('button', { name: button, exact: true }).click();
            const dialog = page.getByRole('dialog', { name: question });
            await dialog.waitFor({ timeout: bound });
            assert.match(await dialog.innerText(), new RegExp(`"${base.preset.name}" (has changes|goes back).*are lost`));
            await dialog.getByRole('button', { name: 'Cancel' }).click();
            await dialog.waitFor({ state: 'detached' });
        }
        assert.equal(sent(['init', 'reload']), 0, 'Cancel sends nothing');
        // A sound without changes is replaced at once.
        await push(h, base);
        await page.getByRole('button', { name: 'Reload', exact: true }).click();
        await until(() => sent(['reload']) === 1, 'the reload');
        assert.equal(await page.getByRole('dialog').count(), 0);

        // The toolbar keeps its places whatever the labels and the name say.
        const places = () =>
            page.evaluate(() =>
                [...document.querySelectorAll('.preset-header button, .preset-header select')].map((e) =>
                    Math.round(e.getBoundingClientRect().left),
                ),
            );
        await push(h, base);
        const first = await places();
        for (const [undo, name] of [[1, 'A'], [12, 'A much longer preset name than usual'], [50, base.preset.name]]) {
            await push(h, { ...dirty, undo, preset: { ...dirty.preset, name } });
            await page.getByRole('button', { name: `Undo (${undo})` }).waitFor({ timeout: bound });
            assert.deepEqual(await places(), first, `with "Undo (${undo})" and the name "${name}"`);
        }

        // Terse labels and marks say what they do, on hover and to a screen reader.
        await push(h, { ...dirty, preset: { ...dirty.preset, groupDirty: [true, false, false, false, false, false] } });
        for (const [role, name] of [
            ['switch', /^KB Reset: the exciter starts again at every key press$/],
            ['switch', /^KB Reset: LFO 1 starts again/],
            ['switch', /^Single: LFO 1 runs a single cycle/],
            ['radio', /^Mode 1: /],
            ['radio', /^Mode 2: /],
            ['switch', /^Link groups: edits apply to every voice group/],
            ['switch', /^Unison 1: /],
            ['button', /^Copy 1: copy the sound of voice group 1$/],
            ['button', /^Paste into 1: replace the sound of voice group 1/],
            ['button', /^Group 1 voices? 1.*, edited, changed$/],
        ]) {
            const control = page.getByRole(role, { name });
            assert.equal(await control.count(), 1, String(name));
            if (role !== 'button' || !/Group/.test(String(name)))
                assert.match((await control.getAttribute('title')) ?? '', /: /, `${name} has a hover text`);
        }
        for (const mark of ['.group-card .target-mark', '.group-card .dirty-mark', '.preset-slot .dirty-mark'])
            assert.ok(await page.locator(mark).first().getAttribute('title'), `${mark} has a hover text`);

        // Tab goes up the keyboard, white and black keys in pitch order.
        await page.locator('[data-note]').first().focus();
        const notes = [];
        for (let i = 0; i < 24; i++) {
            notes.push(await page.evaluate(() => Number(document.activeElement.dataset.note)));
            await page.keyboard.press('Tab');
        }
        assert.deepEqual(notes, Array.from({ length: 24 }, (_, i) => 60 + i));
    }));

test('the slot menu opens at the pointer, or under the slot from the keyboard', (t) =>
    withPage(t, { corePushes: false }, async (h, page) => {
        const base = await baseModel(h);
        await push(h, base);
        await openView(page, 'Library');
        const slot = page.getByRole('gridcell', { name: /^1\.2\.3 / });
        await slot.waitFor({ timeout: bound });
        const box = await slot.boundingBox();
        const menu = page.getByRole('menu');
        const near = async (x, y, what) => {
            const m = await menu.boundingBox();
            assert.ok(Math.abs(m.x - x) <= 2 && Math.abs(m.y - y) <= 2, `${what}: menu at ${m.x},${m.y}, not ${x},${y}`);
        };
        await page.mouse.click(box.x + 30, box.y + 20, { button: 'right' });
        await menu.waitFor({ timeout: bound });
        await near(box.x + 30, box.y + 20, 'right-click');
        await page.keyboard.press('Escape');
        await slot.focus();
        await page.keyboard.press('Enter');
        await menu.waitFor({ timeout: bound });
        await near(box.x, box.y + box.height, 'Enter');
        await page.keyboard.press('Escape');
        assert.equal(await page.evaluate(() => document.activeElement.dataset.slot), '8', 'the focus is back on the slot');
    }));
