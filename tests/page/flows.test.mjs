// What a musician does in the editor, each checked in the page and in the core's model.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { missingTools, haveTools, connectedSession, waitUntil, paramValue, bound, env } from './harness.mjs';

let s;
const skip = missingTools();
if (skip && env.requireAll) throw new Error(`cannot run: ${skip}`);

before(async () => {
    if (!skip) s = await connectedSession();
});
after(async () => {
    if (!s) return;
    const exit = await s.close();
    assert.equal(exit.code, 0, `pagehost ended with ${JSON.stringify(exit)}`);
});

const knob = (name) => s.page.getByRole('slider', { name, exact: true }).first();
const nowOf = async (loc) => Number(await loc.getAttribute('aria-valuenow'));
const idle = (m) => m.connection === 'connected' && !m.busy && m.synced;

// Reads the edit buffer back from the instrument, so what follows is the instrument's word.
async function syncFromInstrument() {
    const before = s.gestures('sync').length;
    await s.page.getByRole('button', { name: 'Sync', exact: true }).click();
    await waitUntil(() => s.gestures('sync').length > before, 'the sync gesture');
    return s.waitForModel((m) => idle(m), 'the sync finished');
}

// Makes group i the one edited, in the page and in the core.
async function editGroup(i) {
    await s.page.locator(`.group-card[data-group="${i}"]`).click();
    await s.waitForModel((m) => JSON.stringify(m.ui.targets) === `[${i}]`, `group ${i + 1} as the edit target`);
}

async function undoOnce() {
    await s.page.getByRole('button', { name: /^Undo/ }).click();
}

test('the page shows the instrument it is connected to', async (t) => {
    if (!haveTools(t)) return;
    const m = await s.requestModel();
    await s.page.getByTestId('connection').getByText('Connected').waitFor({ timeout: bound });
    assert.match(
        await s.page.getByTestId('firmware').innerText(),
        new RegExp(`${m.device.version.replaceAll('.', '\\.')}`),
    );
    assert.equal((await s.page.getByTestId('preset-name').innerText()).trim(), m.preset.name);
    assert.equal(await s.page.evaluate(() => document.documentElement.dataset.connection), 'connected');
    await s.screenshot('editor-1340x900');
});

test('a knob turned by drag changes the instrument, and one undo step restores it', async (t) => {
    if (!haveTools(t)) return;
    const start = await s.requestModel();
    const original = paramValue(start, 0, 'feedback');
    const undoBefore = start.undo;
    const k = knob('Feedback');
    const box = await k.boundingBox();
    const x = box.x + box.width / 2;
    const y = box.y + 20;
    await s.page.mouse.move(x, y);
    await s.page.mouse.down();
    for (let i = 1; i <= 10; ++i) await s.page.mouse.move(x, y - i * 6);
    await s.page.mouse.up();
    const shown = await waitUntil(async () => {
        const v = await nowOf(k);
        const m = await s.requestModel();
        return v !== original && paramValue(m, 0, 'feedback') === v ? v : 0;
    }, 'the dragged value in the page and the model');
    assert.ok(shown > original, `dragging up raises the value (${original} -> ${shown})`);
    assert.ok(s.gestures('undoGroup').length > 0, 'the drag opened an undo step');
    const synced = await syncFromInstrument();
    assert.equal(paramValue(synced, 0, 'feedback'), shown, 'the instrument holds the dragged value');

    const afterDrag = await s.waitForModel((m) => m.undo === undoBefore + 1, 'one undo step for the drag');
    assert.equal(afterDrag.undo, undoBefore + 1);
    await undoOnce();
    const restored = await s.waitForModel(
        (m) => paramValue(m, 0, 'feedback') === original,
        'the value before the drag',
    );
    assert.equal(restored.undo, undoBefore);
    await waitUntil(async () => (await nowOf(k)) === original, 'the page shows the restored value');
});

test('a knob turned by keyboard steps by one and by eight, as one undo step', async (t) => {
    if (!haveTools(t)) return;
    const start = await s.requestModel();
    const original = paramValue(start, 0, 'glide');
    const k = knob('Glide');
    const groups = s.gestures('undoGroup').length;
    await k.focus();
    for (const key of ['ArrowUp', 'ArrowUp', 'ArrowUp', 'PageUp']) await s.page.keyboard.press(key);
    const target = Math.min(127, original + 11);
    const m = await s.waitForModel((x) => paramValue(x, 0, 'glide') === target, `glide at ${target}`);
    await waitUntil(async () => (await nowOf(k)) === target, 'the page shows the new value');
    assert.equal(await k.getAttribute('aria-valuetext'), String(target));
    assert.equal(s.gestures('undoGroup').length, groups + 1, 'the key burst announced its undo step');
    assert.equal(m.undo, start.undo + 1, 'the key burst is one undo step');
    await s.page.keyboard.press('Control+z');
    await s.waitForModel(
        (x) => paramValue(x, 0, 'glide') === original && x.undo === start.undo,
        'glide restored by Ctrl+Z',
    );
});

test('the wheel steps a knob and a double-click returns it to its default', async (t) => {
    if (!haveTools(t)) return;
    const k = knob('Fine Tune');
    const start = await s.requestModel();
    const original = paramValue(start, 0, 'fineTune');
    await k.hover();
    await s.page.mouse.wheel(0, -100);
    await s.waitForModel((m) => paramValue(m, 0, 'fineTune') === original + 1, 'one wheel step up');
    await s.page.mouse.wheel(0, -100);
    await s.page.mouse.wheel(0, -100);
    await s.waitForModel((m) => paramValue(m, 0, 'fineTune') === original + 3, 'three wheel steps up');
    await waitUntil(async () => (await k.getAttribute('aria-valuetext')) === `+${original + 3 - 64}`, 'shown as an offset from the middle');
    await k.dblclick();
    await s.waitForModel((m) => paramValue(m, 0, 'fineTune') === 64, 'Fine Tune at its default');
    await waitUntil(async () => (await k.getAttribute('aria-valuetext')) === '0', 'the default shown as 0');
});

test('a toggle switches and a list value is picked', async (t) => {
    if (!haveTools(t)) return;
    const page = s.page;
    const extIn = page.getByRole('switch', { name: 'Ext In' });
    const was = (await extIn.getAttribute('aria-checked')) === 'true';
    await extIn.click();
    await s.waitForModel((m) => paramValue(m, 0, 'extIn') === (was ? 0 : 1), 'Ext In switched');
    await waitUntil(
        async () => (await extIn.getAttribute('aria-checked')) === String(!was),
        'the switch shows it',
    );

    await page
        .getByRole('radiogroup', { name: 'Envelope Range' })
        .getByRole('radio', { name: 'Long' })
        .click();
    await s.waitForModel((m) => paramValue(m, 0, 'range') === 2, 'Envelope Range at Long');
    await page.getByLabel('Note Priority').selectOption({ label: 'Oldest' });
    await s.waitForModel((m) => paramValue(m, 0, 'notePriority') === 4, 'Note Priority at Oldest');
    await waitUntil(
        async () =>
            (await page
                .getByRole('radiogroup', { name: 'Envelope Range' })
                .getByRole('radio', { name: 'Long' })
                .getAttribute('aria-checked')) === 'true',
        'the list shows Long',
    );
    const synced = await syncFromInstrument();
    assert.equal(paramValue(synced, 0, 'range'), 2);
    assert.equal(paramValue(synced, 0, 'notePriority'), 4);
});

test('a modulation amount is set and cleared', async (t) => {
    if (!haveTools(t)) return;
    const page = s.page;
    await page.getByRole('button', { name: 'All sources' }).click();
    await page.locator('.cell[data-s="1"][data-d="10"]').click();
    const depth = page.getByTestId('mod-depth');
    await depth.fill('50');
    const cellOf = (m) => (m.groups[0].mods ?? []).find((c) => c.s === 1 && c.d === 10);
    const set = await s.waitForModel(
        (m) => cellOf(m) && Math.abs(cellOf(m).depth - 0.5) < 0.01,
        'LFO 1 on Feedback at 50%',
    );
    assert.equal(cellOf(set).pos, true);
    await waitUntil(
        async () =>
            /\+50%/.test(await page.locator('.cell[data-s="1"][data-d="10"]').getAttribute('aria-label')),
        'the cell shows +50%',
    );
    await page.getByRole('radio', { name: '\u2212 negative' }).click();
    await s.waitForModel((m) => cellOf(m) && cellOf(m).pos === false, 'the amount turned negative');
    await page.getByRole('button', { name: 'Clear', exact: true }).click();
    await s.waitForModel((m) => !cellOf(m), 'the amount cleared');
    await waitUntil(
        async () =>
            /: none$/.test(await page.locator('.cell[data-s="1"][data-d="10"]').getAttribute('aria-label')),
        'the cell shows none',
    );
    await page.getByRole('button', { name: 'Sources in use' }).click();
});

test('voice group 2 is selected and edited alone', async (t) => {
    if (!haveTools(t)) return;
    const page = s.page;
    const start = await s.requestModel();
    await editGroup(1);
    await page.locator('.group-card[data-group="1"][aria-pressed="true"]').waitFor({ timeout: bound });
    const k = knob('Attack');
    await waitUntil(
        async () => (await nowOf(k)) === paramValue(start, 1, 'attack'),
        'the editor shows group 2',
    );
    await k.focus();
    await page.keyboard.press('PageUp');
    const target = paramValue(start, 1, 'attack') + 8;
    const m = await s.waitForModel((x) => paramValue(x, 1, 'attack') === target, 'group 2 attack raised');
    assert.equal(paramValue(m, 0, 'attack'), paramValue(start, 0, 'attack'), 'group 1 keeps its attack');
    await editGroup(0);
});

test('group 1 is copied and pasted into group 3, which keeps its voices', async (t) => {
    if (!haveTools(t)) return;
    const page = s.page;
    const start = await s.requestModel();
    assert.notEqual(paramValue(start, 0, 'wave'), paramValue(start, 2, 'wave'), 'the groups differ before');
    await page.getByRole('button', { name: 'Copy 1' }).click();
    await s.waitForModel((m) => m.hasCopiedGroup === true, 'a copied group');
    await editGroup(2);
    await page.getByRole('button', { name: 'Paste into 3' }).click();
    const m = await s.waitForModel(
        (x) => paramValue(x, 2, 'wave') === paramValue(start, 0, 'wave'),
        'group 3 with group 1 sound',
    );
    assert.deepEqual(m.groups[2].voices, start.groups[2].voices);
    assert.equal(m.groups[2].index, 2);
    await waitUntil(
        async () => (await nowOf(knob('Wave'))) === paramValue(start, 0, 'wave'),
        'the editor shows the pasted sound',
    );
    await editGroup(0);
});

test('the preset is written to another slot after a confirmation and is in the library', async (t) => {
    if (!haveTools(t)) return;
    const page = s.page;
    const start = await s.requestModel();
    await page.getByLabel('Bank', { exact: true }).selectOption({ value: '1' });
    await page.getByLabel('Sub-bank', { exact: true }).selectOption({ value: '2' });
    await page.getByLabel('Preset', { exact: true }).selectOption({ value: '3' });
    await page.getByTestId('write').click();
    const dialog = page.getByRole('dialog');
    await dialog.waitFor({ timeout: bound });
    assert.match(await dialog.innerText(), /2\.3\.4/);
    // Cancelling writes nothing.
    await page.keyboard.press('Escape');
    await dialog.waitFor({ state: 'detached', timeout: bound });
    assert.equal(s.gestures('write').length, 0);

    await page.getByTestId('write').click();
    await dialog.getByRole('button', { name: 'Write to 2.3.4' }).click();
    const m = await s.waitForModel(
        (x) => x.preset.slot === '2.3.4' && idle(x) && !x.library.busy,
        'the preset in slot 2.3.4',
    );
    assert.equal(m.preset.name, start.preset.name);
    assert.equal(m.preset.dirty, false);
    // The preset list is read when something asks for it, as the library view does.
    await page.evaluate(() =>
        window.webkit.messageHandlers.tarven.postMessage(
            JSON.stringify({ msg: 'TARVEN', id: 900001, name: 'gesture', args: [{ type: 'manifest' }] }),
        ),
    );
    const entry = await waitUntil(async () => {
        const lib = await s.coreCall('requestLibrary');
        return (lib.entries ?? []).find((e) => e.bank === 1 && e.sub === 2 && e.num === 3 && !e.empty);
    }, 'slot 2.3.4 in the library');
    assert.equal(entry.name, start.preset.name);
    await waitUntil(
        async () => (await page.getByTestId('preset-slot').innerText()) === '2.3.4',
        'the header shows the new slot',
    );
    await s.screenshot('editor-after-write-1340x900');
});

test('a key of the page keyboard plays a note on the instrument', async (t) => {
    if (!haveTools(t)) return;
    const key = s.page.locator('[data-note="60"]');
    await key.hover();
    await s.page.mouse.down();
    await s.waitForModel((m) => m.playing !== 0, 'the instrument playing');
    const on = s.gestures('note').at(-1);
    assert.deepEqual({ note: on.note, on: on.on }, { note: 60, on: true });
    await s.page.mouse.up();
    await s.waitForModel((m) => m.playing === 0, 'the instrument silent again');
    assert.equal(s.gestures('note').at(-1).on, false);
    assert.deepEqual(s.evalErrors, []);
    assert.deepEqual(s.pageErrors, []);
});

// The wheels are drawn by the page, so every web view shows them as the same upright controls.
test('the bend and mod wheels are upright sliders: drag, keys, and bend springs back to centre', async (t) => {
    if (!haveTools(t)) return;
    const page = s.page;
    const bend = page.getByRole('slider', { name: 'Pitch bend', exact: true });
    const mod = page.getByRole('slider', { name: 'Mod wheel', exact: true });
    const last = (type) => s.gestures(type).at(-1)?.value;
    const thumbTop = (loc) => loc.locator('.wheel-thumb').evaluate((e) => e.getBoundingClientRect().top);
    for (const w of [bend, mod]) {
        const box = await w.boundingBox();
        assert.ok(box.height >= 2 * box.width && box.height >= 40, `upright: ${JSON.stringify(box)}`);
        assert.equal(await w.getAttribute('aria-orientation'), 'vertical');
    }
    assert.equal(await nowOf(bend), 8192);
    assert.equal(await bend.getAttribute('aria-valuetext'), 'centre');

    // Drag bend up from the middle: the value and the thumb follow; on release it is back in the centre.
    const box = await bend.boundingBox();
    const centreTop = await thumbTop(bend);
    await page.mouse.move(box.x + box.width / 2, box.y + box.height / 2);
    await page.mouse.down();
    await page.mouse.move(box.x + box.width / 2, box.y + 4, { steps: 4 });
    await waitUntil(async () => (await nowOf(bend)) > 14000, 'bend near its top');
    assert.ok(last('bend') > 14000, `bend sent ${last('bend')}`);
    assert.ok((await thumbTop(bend)) < centreTop - 10, 'the thumb moved up');
    await page.mouse.up();
    await waitUntil(async () => (await nowOf(bend)) === 8192, 'bend back at centre');
    assert.equal(last('bend'), 8192);
    assert.ok(Math.abs((await thumbTop(bend)) - centreTop) < 1, 'the thumb is back in the centre');

    // Held keys bend down; letting go springs back.
    await bend.focus();
    await page.keyboard.down('PageDown');
    await waitUntil(async () => (await nowOf(bend)) < 8192, 'bend down by key');
    assert.ok(last('bend') < 8192);
    await page.keyboard.up('PageDown');
    await waitUntil(async () => (await nowOf(bend)) === 8192, 'bend back at centre after the key');
    assert.equal(last('bend'), 8192);

    // The mod wheel stays where it is put: keys, then a press near the top.
    const cases = [
        ['Home', 0],
        ['ArrowUp', 4],
        ['PageUp', 20],
        ['ArrowDown', 16],
        ['End', 127],
        ['Home', 0],
    ];
    await mod.focus();
    for (const [key, expected] of cases) {
        await page.keyboard.press(key);
        await waitUntil(async () => (await nowOf(mod)) === expected, `mod at ${expected} after ${key}`);
    }
    assert.equal(last('wheel'), 0);
    const mbox = await mod.boundingBox();
    await page.mouse.click(mbox.x + mbox.width / 2, mbox.y + 2);
    await waitUntil(async () => (await nowOf(mod)) === 127, 'mod at its top after a press there');
    assert.equal(last('wheel'), 127);
    await page.mouse.click(mbox.x + mbox.width / 2, mbox.y + mbox.height - 2);
    await waitUntil(async () => (await nowOf(mod)) === 0, 'mod at its bottom after a press there');
    assert.equal(last('wheel'), 0);
    assert.deepEqual(s.pageErrors, []);
});
