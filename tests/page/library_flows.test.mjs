// Library, backup and restore flows on the simulated instrument: each is done through the page and
// checked both in the page and in the core's own library view.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import {
    bound,
    cell,
    confirm,
    coreSlot,
    emptySlots,
    entry,
    exportSlot,
    index,
    library,
    openView,
    select,
    status,
    tempDir,
    until,
    withPage,
} from './manage_harness.mjs';

test('rename and describe a slot; the names stay after the list is read again', (t) =>
    withPage(t, {}, async (h, page) => {
        await library(h);
        await select(page, '1.1.2');
        const form = page.locator('.meta-form');
        await form.locator('input[name="name"]').fill('Night Choir');
        await form.locator('textarea[name="description"]').fill('Breathy voices, long tail');
        await form.getByRole('button', { name: 'Save name and description' }).click();

        await cell(page, '1.1.2').filter({ hasText: 'Night Choir' }).waitFor({ timeout: bound });
        const e = await coreSlot(
            h,
            '1.1.2',
            (x) => x.description === 'Breathy voices, long tail',
            'described',
        );
        assert.equal(e.name, 'Night Choir');
        const metas = h.gestures('slotMeta');
        assert.equal(metas.length, 1);
        assert.deepEqual(metas[0], {
            type: 'slotMeta',
            bank: 0,
            sub: 0,
            preset: 1,
            name: 'Night Choir',
            description: 'Breathy voices, long tail',
        });

        // A fresh read of the list from the instrument still has it.
        const version = (await h.core('requestLibrary')).version;
        await h.core('gesture', { type: 'manifest' });
        await until(async () => (await h.core('requestLibrary')).version > version, 'a new list read');
        assert.equal((await entry(h, '1.1.2')).name, 'Night Choir');
        await page.reload();
        await library(h);
        await cell(page, '1.1.2').filter({ hasText: 'Night Choir' }).waitFor({ timeout: bound });
    }));

test('copy, move and swap by drag and drop, with the overwrite named first', (t) =>
    withPage(t, {}, async (h, page) => {
        await library(h);
        const a = await entry(h, '1.1.1');
        const b = await entry(h, '1.1.2');
        const c = await entry(h, '1.1.3');
        const d = await entry(h, '1.1.4');
        assert.ok(!a.empty && !b.empty && !c.empty && !d.empty);

        // Copy onto an occupied slot: the confirmation names what is lost; cancelling changes nothing.
        await cell(page, '1.1.1').dragTo(cell(page, '1.1.2'));
        await page.getByRole('dialog').waitFor({ timeout: bound });
        assert.match(await page.getByRole('dialog').innerText(), new RegExp(`1\\.1\\.2 "${b.name}"`));
        await page.keyboard.press('Escape');
        await page.getByRole('dialog').waitFor({ state: 'detached' });
        assert.equal(h.gestures('slotCopy').length, 0);

        await cell(page, '1.1.1').dragTo(cell(page, '1.1.2'));
        await confirm(page, /that preset is lost/, 'Copy and replace');
        await coreSlot(h, '1.1.2', (e) => e.name === a.name, `holds a copy of "${a.name}"`);
        assert.equal((await entry(h, '1.1.1')).name, a.name);
        await cell(page, '1.1.2').filter({ hasText: a.name }).waitFor({ timeout: bound });

        // Move: the destination's preset is named as lost, and the source becomes empty.
        await page.getByRole('radio', { name: 'Drop moves' }).click();
        await cell(page, '1.1.3').dragTo(cell(page, '1.1.5'));
        await confirm(page, /1\.1\.3 becomes empty/, 'Move and replace');
        await coreSlot(h, '1.1.5', (e) => e.name === c.name, `holds "${c.name}" after the move`);
        await coreSlot(h, '1.1.3', (e) => e.empty, 'empty after the move');
        await cell(page, '1.1.3').and(page.locator('.slot-empty')).waitFor({ timeout: bound });

        // Swap: nothing is lost, so nothing is asked.
        await page.getByRole('radio', { name: 'Drop swaps' }).click();
        await cell(page, '1.1.4').dragTo(cell(page, '1.1.1'));
        await coreSlot(h, '1.1.1', (e) => e.name === d.name, `holds "${d.name}" after the swap`);
        assert.equal((await entry(h, '1.1.4')).name, a.name);
        assert.equal(await page.getByRole('dialog').count(), 0);
        await cell(page, '1.1.4').filter({ hasText: a.name }).waitFor({ timeout: bound });

        const swap = h.gestures('slotSwap')[0];
        assert.deepEqual(
            [swap.bank, swap.sub, swap.preset, swap.toBank, swap.toSub, swap.toPreset],
            [0, 0, 3, 0, 0, 0],
        );
    }));

test('copy by keyboard through the slot menu', (t) =>
    withPage(t, {}, async (h, page) => {
        await library(h);
        const a = await entry(h, '1.1.1');
        await select(page, '1.1.1');
        // Where the focus is as the menu shows: keys pressed at once must reach the menu.
        await page.evaluate(() => {
            const seen = new MutationObserver(() => {
                if (!document.querySelector('[role="menu"]')) return;
                window.__menuFocus = document.activeElement.textContent.trim();
                seen.disconnect();
            });
            seen.observe(document.body, { childList: true, subtree: true });
        });
        await cell(page, '1.1.1').press('Enter');
        await page.getByRole('menu').waitFor();
        assert.equal(await page.evaluate(() => window.__menuFocus), 'Load');
        await page.keyboard.press('ArrowDown'); // Write the current sound here…
        await page.keyboard.press('ArrowDown'); // Copy to…
        await page.keyboard.press('Enter');
        await page.locator('.library-pick').waitFor();
        for (let i = 0; i < 5; i++) await page.keyboard.press('ArrowRight');
        await page.keyboard.press('Enter'); // onto 1.1.6
        await confirm(page, /1\.1\.6/, 'Copy and replace');
        await coreSlot(h, '1.1.6', (e) => e.name === a.name, `holds a copy of "${a.name}"`);
    }));

test('delete two slots after a confirmation that names each; write into a slot; load one', (t) =>
    withPage(t, {}, async (h, page) => {
        await library(h);
        for (const label of ['1.2.1', '1.2.2']) {
            const e = await entry(h, label);
            assert.ok(!e.empty);
            await select(page, label);
            await page.getByRole('button', { name: 'Delete…' }).click();
            await confirm(page, new RegExp(`${label.replace(/\./g, '\\.')} "${e.name}"`), 'Delete');
        }
        await coreSlot(h, '1.2.1', (e) => e.empty, 'empty');
        await coreSlot(h, '1.2.2', (e) => e.empty, 'empty');
        await cell(page, '1.2.2').and(page.locator('.slot-empty')).waitFor({ timeout: bound });
        await cell(page, '1.2.1').and(page.locator('.slot-empty')).waitFor({ timeout: bound });
        assert.equal(h.gestures('slotDelete').length, 2);

        // The dialog keeps the focus while it is open, starts on the safe choice, and Enter there
        // deletes nothing.
        await select(page, '1.2.3');
        await page.getByRole('button', { name: 'Delete…' }).click();
        const dialog = page.getByRole('dialog');
        await dialog.waitFor();
        const focused = () => page.evaluate(() => document.activeElement.textContent);
        assert.equal(await focused(), 'Cancel');
        for (const key of ['Tab', 'Tab', 'Shift+Tab', 'Shift+Tab', 'Shift+Tab']) {
            await page.keyboard.press(key);
            assert.ok(
                await dialog.evaluate((d) => d.contains(document.activeElement)),
                `focus stays after ${key}`,
            );
        }
        await dialog.getByRole('button', { name: 'Cancel' }).focus();
        await page.keyboard.press('Enter');
        await dialog.waitFor({ state: 'detached' });
        assert.equal(h.gestures('slotDelete').length, 2);
        assert.equal(await page.evaluate(() => document.activeElement.textContent), 'Delete…');

        // The current sound into the emptied slot: nothing is lost, so nothing is asked; onto a used
        // slot the question names the preset that goes.
        const current = (await h.requestModel()).preset.name;
        await select(page, '1.2.1');
        await page.getByRole('button', { name: 'Write current sound here' }).click();
        await coreSlot(h, '1.2.1', (e) => e.name === current, `holds "${current}"`);
        const lost = await entry(h, '1.2.4');
        await select(page, '1.2.4');
        await page.getByRole('button', { name: 'Write current sound here' }).click();
        await confirm(page, new RegExp(`replaces 1\\.2\\.4 "${lost.name}"`), 'Write and replace');
        await coreSlot(h, '1.2.4', (e) => e.name === current, `holds "${current}"`);
        assert.deepEqual(
            h.gestures('write').map((g) => [g.bank, g.sub, g.preset]),
            [
                [0, 1, 0],
                [0, 1, 3],
            ],
        );

        // Loading a slot (a double click) makes it the current sound.
        const other = await entry(h, '1.1.3');
        await cell(page, '1.1.3').dblclick();
        await h.waitForModel(
            (m) => m.preset.slot === '1.1.3' && m.preset.name === other.name,
            'slot 1.1.3 loaded',
        );
        await cell(page, '1.1.3').and(page.locator('.slot-current')).waitFor({ timeout: bound });
    }));

test('factory reset: the confirmation names what is lost, the status follows it to the end', (t) =>
    withPage(t, {}, async (h, page) => {
        await library(h);
        const used = (await h.requestModel()).library.used;
        await page.getByRole('button', { name: 'Factory reset…' }).click();
        await confirm(
            page,
            new RegExp(`erases all its presets \\(${used} of its 216 slots are in use\\) and its settings`),
            'Erase and reset',
        );
        await status(page, /^factory reset complete: TARVEN is back with its original presets and settings/);
        assert.equal(h.gestures('factoryReset').length, 1);
    }));

test('export a slot, import the file back; import three files and a folder; cancel an import', (t) =>
    withPage(t, {}, async (h, page) => {
        await library(h);
        const source = await entry(h, '1.1.1');
        const { dialog, file } = await exportSlot(h, '1.1.1');
        assert.equal(dialog.title, 'Save TARVEN preset');
        assert.equal(dialog.name, `1-1-1 ${source.name}.trvn`);
        await status(
            page,
            `Exported 1.1.1 "${source.name}" into the file chosen in the save dialog (proposed: 1-1-1 ${source.name}.trvn)`,
        );

        // The exported bytes are a preset the core imports again.
        const [back, ...free] = await emptySlots(h, 9);
        await select(page, back);
        await page.getByRole('button', { name: 'Add a file…' }).click();
        await until(
            () => h.dialogs.some((d) => d.kind === 'open' && d.title === 'Open TARVEN preset'),
            'open dialog',
        );
        h.answer(file);
        await page
            .locator('.import-list li')
            .filter({ hasText: path.basename(file) })
            .waitFor();
        assert.equal(await page.locator('.import-list input').inputValue(), back);
        await page.getByRole('button', { name: 'Import 1 file' }).click();
        await coreSlot(h, back, (e) => e.name === source.name, 'holds the imported export');

        // Three more files, one by one, each into its own chosen slot.
        const files = [];
        for (const label of ['1.1.2', '1.1.3', '1.1.4']) files.push((await exportSlot(h, label)).file);
        const names = await Promise.all(
            ['1.1.2', '1.1.3', '1.1.4'].map(async (l) => (await entry(h, l)).name),
        );
        const dir = tempDir('import');
        for (const f of files) fs.copyFileSync(f, path.join(dir, path.basename(f)));
        await select(page, free[0]);
        for (const f of files) {
            const before = h.dialogs.length;
            await page.getByRole('button', { name: 'Add a file…' }).click();
            await until(() => h.dialogs.length > before, 'open dialog');
            h.answer(path.join(dir, path.basename(f)));
            await until(
                async () => (await page.locator('.import-list li').count()) === files.indexOf(f) + 1,
                'listed',
            );
        }
        const targets = [free[0], free[1], free[2]];
        const inputs = page.locator('.import-list input');
        for (let k = 0; k < 3; k++) await inputs.nth(k).fill(targets[k]);
        await page.getByRole('button', { name: 'Import 3 files' }).click();
        await status(page, /import of 3 presets done/);
        for (let k = 0; k < 3; k++) assert.equal((await entry(h, targets[k])).name, names[k]);
        const batch = h.gestures('slotImportBatch').at(-1);
        assert.deepEqual(
            batch.files.map((f) => [f.bank, f.sub, f.preset]),
            targets.map((t) => t.split('.').map((n) => Number(n) - 1)),
        );

        // Every preset of a folder; the slots follow the selected one.
        await select(page, free[3]);
        const before = h.dialogs.length;
        await page.getByRole('button', { name: 'Add a folder…' }).click();
        await until(() => h.dialogs.slice(before).some((d) => d.kind === 'folder'), 'folder dialog');
        h.answer(dir);
        await until(async () => (await page.locator('.import-list li').count()) === 3, 'three files listed');
        const planned = await page
            .locator('.import-list input')
            .evaluateAll((els) => els.map((e) => e.value));
        const listed = await page.locator('.import-name').allInnerTexts();
        await page.getByRole('button', { name: 'Import 3 files' }).click();
        // The same closing text as the import before: the core's list tells when this one is done.
        for (let k = 0; k < 3; k++) {
            const name = names[files.map((f) => path.basename(f)).indexOf(listed[k])];
            await coreSlot(h, planned[k], (e) => e.name === name, `holds ${listed[k]}`);
        }
        await status(page, /import of 3 presets done/);

        // A running import stops at Cancel; what was written stays, the rest is not written.
        const many = tempDir('many');
        for (let k = 0; k < 8; k++) fs.copyFileSync(files[k % 3], path.join(many, `p${k}.trvn`));
        await select(page, '3.1.2');
        const b2 = h.dialogs.length;
        await page.getByRole('button', { name: 'Add a folder…' }).click();
        await until(() => h.dialogs.length > b2, 'folder dialog');
        h.answer(many);
        await until(async () => (await page.locator('.import-list li').count()) === 8, 'eight files listed');
        const slots8 = await page.locator('.import-list input').evaluateAll((els) => els.map((e) => e.value));
        const order = await page.locator('.import-name').allInnerTexts();
        const expected = order.map((f) => names[Number(/p(\d)/.exec(f)[1]) % 3]);
        await page.getByRole('button', { name: 'Import 8 files' }).click();
        // Eight slots from 3.1.2 run over used ones: the confirmation names them.
        await confirm(page, /This replaces 3\.1\.4 "/, 'Import and replace');
        await page
            .locator('.library-task')
            .filter({ hasText: /import: step \d+ of \d+/ })
            .waitFor({ timeout: bound });
        // Cancel once a write is through (the list is read only at the end), so both kinds of slot show.
        await page
            .locator('.library-task')
            .filter({ hasText: /import: step [2-9] of/ })
            .waitFor({ timeout: bound });
        // The Cancel of a running task is in the status bar.
        await page.getByRole('banner').getByRole('button', { name: 'Cancel the import' }).click();
        await status(page, 'import stopped; the presets already written are in place');
        await page.locator('.library-task').waitFor({ state: 'detached', timeout: bound });
        // The stop reads the list again half a second later.
        const lib = await until(async () => {
            const r = await h.core('requestLibrary');
            return (
                r.entries.find((e) => e.bank * 36 + e.sub * 6 + e.num === index(slots8[0])).name ===
                    expected[0] && r
            );
        }, 'the list after the stop');
        const written = slots8.map(
            (l, k) =>
                lib.entries.find((e) => e.bank * 36 + e.sub * 6 + e.num === index(l)).name === expected[k],
        );
        const k = written.indexOf(false);
        assert.ok(k >= 1 && k < 8, `the import stopped early (${written})`);
        assert.ok(
            written.slice(k).every((w) => !w),
            `nothing written after the stop (${written})`,
        );
    }));

test('Shift+drop moves and Alt+drop swaps; a rename alone is sent; loading over changes asks; an export or a backup that ends without a file says so', (t) =>
    withPage(t, {}, async (h, page) => {
        await library(h);
        const [a, c, d] = [await entry(h, '1.1.1'), await entry(h, '1.1.3'), await entry(h, '1.1.4')];
        // The key is pressed once the drag is under way, as a hand does (a Shift-press on a cell
        // would start no drag).
        const dropWith = async (key, from, to) => {
            await cell(page, from).hover();
            await page.mouse.down();
            const b = await cell(page, to).boundingBox();
            await page.mouse.move(b.x + 10, b.y + 10, { steps: 5 });
            await page.keyboard.down(key);
            await page.mouse.move(b.x + 12, b.y + 12);
            await page.mouse.up();
            await page.keyboard.up(key);
        };
        const address = (g) => [g.bank, g.sub, g.preset, g.toBank, g.toSub, g.toPreset];
        // The drop mode stays at copy: only the keys make these a move and a swap.
        await dropWith('Shift', '1.1.1', '1.1.2');
        await confirm(page, /1\.1\.1 becomes empty/, 'Move and replace');
        assert.deepEqual(address(h.gestures('slotMove')[0]), [0, 0, 0, 0, 0, 1]);
        await coreSlot(h, '1.1.2', (e) => e.name === a.name, 'holds the moved preset');
        await dropWith('Alt', '1.1.3', '1.1.4');
        assert.deepEqual(address(await until(() => h.gestures('slotSwap')[0], 'the swap')), [0, 0, 2, 0, 0, 3]);
        await coreSlot(h, '1.1.4', (e) => e.name === c.name, 'holds the swapped preset');
        assert.equal((await entry(h, '1.1.3')).name, d.name);
        assert.equal(h.gestures('slotCopy').length, 0);

        // One changed field is enough for a rename.
        await select(page, '1.1.5');
        await page.locator('.meta-form input[name="name"]').fill('Dusk Bells');
        await page.getByRole('button', { name: 'Save name and description' }).click();
        assert.deepEqual(await until(() => h.gestures('slotMeta')[0], 'the rename'), {
            type: 'slotMeta',
            bank: 0,
            sub: 0,
            preset: 4,
            name: 'Dusk Bells',
        });
        await coreSlot(h, '1.1.5', (e) => e.name === 'Dusk Bells', 'renamed');

        // A changed sound: loading another slot asks first, and Cancel loads nothing.
        await openView(page, 'Editor');
        await page.getByRole('slider', { name: 'Decay', exact: true }).focus();
        await page.keyboard.press('PageUp');
        await h.waitForModel((m) => m.preset.dirty, 'a changed sound');
        await openView(page, 'Library');
        const other = await entry(h, '1.1.6');
        await cell(page, '1.1.6').dblclick();
        const dialog = page.getByRole('dialog');
        await dialog.waitFor({ timeout: bound });
        assert.match(await dialog.innerText(), /has changes that are not written to a slot/);
        await dialog.getByRole('button', { name: 'Cancel' }).click();
        await dialog.waitFor({ state: 'detached' });
        assert.equal(h.gestures('loadSlot').length, 0);
        await cell(page, '1.1.6').dblclick();
        await confirm(page, null, 'Load and lose the changes');
        await h.waitForModel((m) => m.preset.slot === '1.1.6' && m.preset.name === other.name, '1.1.6 loaded');

        // A save dialog closed without a file is no error; a stopped backup wrote no file.
        h.answer('');
        await select(page, '1.1.6');
        await page.getByRole('button', { name: 'Export…' }).click();
        await status(page, `Export of 1.1.6 "${other.name}": nothing was saved`);
        assert.equal(await page.locator('.library-status.error-text').count(), 0);
        const saves = () => h.dialogs.filter((x) => x.kind === 'save').length;
        const before = saves();
        await page.getByRole('button', { name: 'Back up…' }).click();
        await page.getByRole('banner').getByRole('button', { name: 'Cancel the backup' }).click();
        await status(page, 'backup stopped: no backup file was written');
        assert.equal(saves(), before);
    }));
