// Backup and restore on the simulated instrument, through the page, checked in the core.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import {
    bound,
    cell,
    confirm,
    coreSlot,
    entry,
    library,
    outDir,
    select,
    status,
    tempDir,
    until,
    withPage,
} from './manage_harness.mjs';

test('backup, delete two slots, restore: both come back; a damaged backup changes nothing', (t) =>
    withPage(t, {}, async (h, page) => {
        await library(h);
        const keep = [await entry(h, '1.3.1'), await entry(h, '1.3.2')];
        await page.getByRole('button', { name: 'Back up…' }).click();
        const d = await until(
            () => h.dialogs.find((x) => x.kind === 'save'),
            'the backup save dialog',
            300000,
        );
        assert.equal(d.title, 'Save TARVEN backup');
        assert.match(d.name, /^tarven_backup_\d{4}-\d\d-\d\d\.trvn-backup$/);
        const backup = path.join(h.saveDir, d.name);
        await until(() => fs.existsSync(backup) && fs.statSync(backup).size > 100, 'the backup file');
        await status(
            page,
            /^The backup of \d+ presets and the settings is saved in the file chosen in the save dialog \(proposed: tarven_backup_/,
        );
        // Its preset count is the count of slots in use that the factory reset names.
        const saved = Number(/of (\d+) presets/.exec(await page.locator('.library-status').innerText())[1]);
        assert.equal(saved, (await h.requestModel()).library.used);
        await page.locator('.library-note').getByText(`${saved} of the 216 slots are in use.`).waitFor();
        assert.equal(fs.readFileSync(backup).subarray(0, 2).toString(), 'PK');

        for (const label of ['1.3.1', '1.3.2']) {
            await select(page, label);
            await page.getByRole('button', { name: 'Delete…' }).click();
            await confirm(page, null, 'Delete');
        }
        await coreSlot(h, '1.3.2', (e) => e.empty, 'deleted');
        await coreSlot(h, '1.3.1', (e) => e.empty, 'deleted');

        // A damaged copy: the core's reader refuses it and the slots stay as they are.
        const damaged = path.join(tempDir('damaged'), 'damaged.trvn-backup');
        const bytes = fs.readFileSync(backup);
        fs.writeFileSync(damaged, bytes.subarray(0, Math.floor(bytes.length / 2)));
        const before = (await h.core('requestLibrary')).entries;
        await page.getByRole('button', { name: 'Restore…' }).click();
        await until(
            () => h.dialogs.some((x) => x.kind === 'open' && x.title === 'Open TARVEN backup'),
            'open dialog',
        );
        h.answer(damaged);
        await confirm(page, /damaged\.trvn-backup/, 'Restore');
        await page
            .locator('.library-status.error-text')
            .filter({ hasText: /backup file/ })
            .waitFor({ timeout: bound });
        const shown = await page.locator('.library-status').innerText();
        assert.match(shown, /^(not a backup file|damaged backup file)/);
        assert.deepEqual((await h.core('requestLibrary')).entries, before);

        const n = h.dialogs.length;
        await page.getByRole('button', { name: 'Restore…' }).click();
        await until(() => h.dialogs.length > n, 'open dialog');
        h.answer(backup);
        await confirm(page, /replacing what that slot holds/, 'Restore');
        await page
            .locator('.library-task')
            .filter({ hasText: /restore: step \d+ of \d+/ })
            .waitFor({ timeout: bound });
        await status(page, /^restore of \d+ presets and the settings done/, 400000);
        await coreSlot(h, '1.3.1', (e) => e.name === keep[0].name, 'restored');
        await coreSlot(h, '1.3.2', (e) => e.name === keep[1].name, 'restored');
        await cell(page, '1.3.1').filter({ hasText: keep[0].name }).waitFor({ timeout: bound });
        await page.screenshot({ path: path.join(outDir(), 'library.png') });
    }));
