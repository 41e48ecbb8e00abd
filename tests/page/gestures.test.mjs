// Every gesture the core takes has a control on the page that sends it, found as a user finds it: by
// its role and accessible name. The page sees only snapshots of the test's own (taken from the core's
// and changed where a control needs a state), so each control can be reached; the gestures still go
// to the real core. Each question that comes up on the way is checked with axe-core and pictured.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { axeViolations } from './harness.mjs';
import { baseModel, bound, openView, outDir, tempDir, until, withPage } from './manage_harness.mjs';

const byName = (role, name) => (page) => page.getByRole(role, { name, exact: typeof name === 'string' });
const click = async (c) => c.click();
const press = (key) => async (c, page) => {
    await c.focus();
    await page.keyboard.press(key);
};
const fill = (text) => async (c, page) => {
    await c.fill(text);
    await page.keyboard.press('Tab');
};
// The slot menu of 1.1.1, an action in it, then the slot to the right of it by keyboard.
const menuThenRight = (item) => async (c, page) => {
    await page.getByRole('gridcell', { name: /^1\.1\.1 / }).click();
    await c.click();
    await page.getByRole('menuitem', { name: item }).click();
    await page.keyboard.press('ArrowRight');
    await page.keyboard.press('Enter');
};

const dirty = (m) => ({ ...m, preset: { ...m.preset, dirty: true } });
const unlocked = (m) => ({ ...m, admin: { ...m.admin, unlocked: true, lockoutMs: 0 } });
const locked = (m) => ({ ...m, admin: { ...m.admin, unlocked: false, lockoutMs: 0 } });
const withImage = (m) => ({
    ...unlocked(m),
    firmwareUpdate: { ...m.firmwareUpdate, fetchedBytes: 4096, fetchedVersion: '2.0.0', fetchedFrom: 'fw.bin' },
});

// [gesture type, view, control, act, options]: snap changes the snapshot first, answer is the file
// that the next file dialog picks, confirm the button of the question that comes up, fields what the
// gesture must carry.
const rows = (files) => [
    ['setParam', 'Editor', byName('slider', 'Wave'), press('ArrowUp'), { fields: { id: 'wave' } }],
    ['undoGroup', 'Editor', byName('slider', 'Decay'), press('PageUp')],
    ['setMod', 'Editor', byName('slider', 'Amount'), (c) => c.fill('40')],
    ['undo', 'Editor', byName('button', /^Undo \(3\)$/), click, { snap: (m) => ({ ...m, undo: 3 }) }],
    ['detach', 'Editor', byName('switch', /^Detach: Envelope/), click, { fields: { button: 0, detached: true } }],
    ['detach', 'Editor', byName('switch', /^Detach: LFO 1/), click, { fields: { button: 1, detached: true } }],
    ['init', 'Editor', byName('button', 'Init'), click, { snap: dirty, confirm: 'Init and lose the changes', fields: { all: true } }],
    ['init', 'Editor', byName('button', 'Init group'), click, { snap: dirty, confirm: 'Init and lose the changes', fields: { all: false } }],
    ['reload', 'Editor', byName('button', 'Reload'), click, { snap: dirty, confirm: 'Reload and lose the changes' }],
    ['assignVoice', 'Editor', byName('combobox', 'Voice 1'), (c) => c.selectOption('1'), { fields: { voice: 0, group: 1 } }],
    ['setGlobal', 'Editor', byName('spinbutton', 'Preset MIDI channel'), fill('3'), { fields: { id: 'presetChannel', value: 3 } }],
    ['setGlobal', 'Editor', byName('switch', 'MPE'), click, { fields: { id: 'mpe' } }],
    ['setFlags', 'Editor', byName('switch', /^Link groups/), click],
    ['panelKey', 'Editor', byName('button', 'Panel key 1'), click, { fields: { key: 0 } }],
    ['setMode', 'Editor', byName('radio', /^Mode 2/), click, { fields: { mode: 1 } }],
    ['selectGroup', 'Editor', byName('button', /^Group 2\b/), click, { fields: { index: 1 } }],
    ['unison', 'Editor', byName('switch', /^Unison all/), click],
    ['groupUnison', 'Editor', byName('switch', /^Unison 1/), click, { fields: { group: 0 } }],
    ['selectSource', 'Editor', byName('button', 'Envelope'), click, { fields: { source: 0 } }],
    ['voiceKey', 'Editor', byName('button', /^Play key 1\b/), click, { fields: { voice: 0 } }],
    ['setVoiceKey', 'Editor', byName('spinbutton', 'Key 1 Note'), fill('61'), { fields: { voice: 0, field: 'note', value: 61 } }],
    ['sync', 'Editor', byName('button', 'Sync'), click],
    ['sendToDevice', 'Editor', byName('button', 'Send to TARVEN'), click, { snap: (m) => ({ ...m, session: { pending: true, name: 'Night Choir', slot: '2.1.1' } }) }],
    ['discardSession', 'Editor', byName('button', "Keep TARVEN's"), click, { snap: (m) => ({ ...m, session: { pending: true, name: 'Night Choir', slot: '2.1.1' } }) }],
    ['write', 'Editor', byName('button', 'Write to 1.1.1'), click, { confirm: 'Write to 1.1.1' }],
    ['copyGroup', 'Editor', byName('button', /^Copy 1\b/), click, { fields: { group: 0 } }],
    ['pasteGroup', 'Editor', byName('button', /^Paste into 1\b/), click, { snap: (m) => ({ ...m, hasCopiedGroup: true }) }],
    ['rescan', 'Editor', byName('button', 'Rescan'), click],
    ['note', 'Editor', byName('button', 'C4'), click, { fields: { note: 60 } }],
    ['wheel', 'Editor', byName('slider', 'Mod wheel'), press('ArrowUp')],
    ['bend', 'Editor', byName('slider', 'Pitch bend'), press('ArrowUp')],
    ['hostMidi', 'Editor', byName('switch', "Forward the host's MIDI to TARVEN"), click],
    ['libraryCancel', 'Editor', byName('button', 'Cancel the backup'), click, { snap: (m) => ({ ...m, library: { ...m.library, task: 'backup', done: 3, total: 12 } }) }],
    ['diagnostics', 'Firmware', byName('button', 'Read diagnostics from TARVEN'), click],
    ['manifest', 'Library', byName('button', 'Read the list again'), click],
    ['loadSlot', 'Library', byName('button', 'Load'), click, { snap: dirty, confirm: 'Load and lose the changes' }],
    ['write', 'Library', byName('button', 'Write current sound here'), click, { confirm: 'Write and replace' }],
    ['slotMeta', 'Library', byName('textbox', 'Name'), async (c, page) => {
        await c.fill('Night Choir');
        await page.getByRole('button', { name: 'Save name and description' }).click();
    }, { fields: { name: 'Night Choir' } }],
    ['slotExport', 'Library', byName('button', 'Export…'), click],
    ['slotDelete', 'Library', byName('button', 'Delete…'), click, { confirm: 'Delete' }],
    ['slotCopy', 'Library', byName('button', 'More…'), menuThenRight('Copy to…'), { confirm: 'Copy and replace' }],
    ['slotMove', 'Library', byName('button', 'More…'), menuThenRight('Move to…'), { confirm: 'Move and replace' }],
    ['slotSwap', 'Library', byName('button', 'More…'), menuThenRight('Swap with…')],
    ['slotImport', 'Library', byName('button', 'Add a file…'), async (c, page) => {
        await c.click();
        await page.getByRole('button', { name: 'Import 1 file' }).click();
    }, { answer: files.preset, confirm: 'Import and replace' }],
    ['slotImportBatch', 'Library', byName('button', 'Add a folder…'), async (c, page) => {
        await c.click();
        await page.getByRole('button', { name: 'Import 2 files' }).click();
    }, { answer: files.folder, confirm: 'Import and replace' }],
    ['backup', 'Library', byName('button', 'Back up…'), click],
    ['restore', 'Library', byName('button', 'Restore…'), click, { answer: files.backup, confirm: 'Restore' }],
    ['factoryReset', 'Library', byName('button', 'Factory reset…'), click, { confirm: 'Erase and reset' }],
    ['firmwareList', 'Firmware', byName('button', 'Check for updates'), async (c, page) => {
        await page.getByRole('textbox', { name: 'Update server' }).fill('http://127.0.0.1:9');
        await c.click();
    }, { fields: { url: 'http://127.0.0.1:9' } }],
    ['firmwareFetch', 'Firmware', byName('button', 'Fetch firmware 2.0.0'), click, { fields: { version: '2.0.0' } }],
    ['firmwareFile', 'Firmware', byName('button', 'Open an image file…'), click, { answer: files.image }],
    ['firmwareInstall', 'Firmware', byName('button', 'Install on TARVEN…'), click, { snap: withImage, confirm: 'Install' }],
    ['adminUnlock', 'Service', byName('textbox', 'Service password'), async (c, page) => {
        await c.fill('a guess');
        await page.getByRole('button', { name: 'Unlock' }).click();
    }, { snap: locked }],
    ['adminRefresh', 'Service', byName('button', 'Read the values again'), click, { snap: unlocked }],
    ['adminSet', 'Service', byName('button', 'Set pot catch-up delta'), async (c, page) => {
        await page.getByRole('spinbutton', { name: 'New pot catch-up delta' }).fill('0.5');
        await c.click();
    }, { snap: unlocked, fields: { id: 'catchupDelta', value: 0.5 } }],
    ['adminSetSerial', 'Service', byName('button', 'Write serial…'), async (c, page) => {
        await page.getByRole('textbox', { name: 'New serial' }).fill('AB12');
        await c.click();
    }, { snap: unlocked, confirm: 'Write serial', fields: { serial: 'AB12' } }],
    ['bootloaderFlash', 'Service', byName('button', 'Write bootloader…'), click, { snap: unlocked, confirm: 'Write bootloader' }],
    ['firmwareInstall', 'Service', byName('button', 'Install loaded image directly…'), click, { snap: withImage, confirm: 'Install', fields: { direct: true } }],
    ['adminLock', 'Service', byName('button', 'Lock'), click, { snap: unlocked }],
];

// The gesture types of the core's dispatch, each of which must have a row.
const coreTypes = [
    'setParam', 'setMod', 'undo', 'undoGroup', 'detach', 'init', 'reload', 'assignVoice', 'setGlobal', 'setFlags',
    'panelKey', 'setMode', 'selectGroup', 'unison', 'groupUnison', 'loadSlot', 'selectSource', 'voiceKey',
    'setVoiceKey', 'diagnostics', 'sync', 'sendToDevice', 'discardSession', 'write', 'copyGroup', 'pasteGroup',
    'rescan', 'note', 'wheel', 'bend', 'factoryReset', 'libraryCancel', 'hostMidi', 'adminUnlock', 'adminLock',
    'adminRefresh', 'adminSet', 'adminSetSerial', 'bootloaderFlash', 'manifest', 'slotImportBatch', 'slotImport',
    'slotExport', 'slotDelete', 'slotCopy', 'slotMove', 'slotSwap', 'slotMeta', 'backup', 'restore',
    'firmwareList', 'firmwareFetch', 'firmwareFile', 'firmwareInstall',
];

function fixtures() {
    const dir = tempDir('gestures');
    const junk = (name, size) => {
        const file = path.join(dir, name);
        fs.writeFileSync(file, Buffer.alloc(size, 7));
        return file;
    };
    const folder = path.join(dir, 'presets');
    fs.mkdirSync(folder);
    for (const n of ['a.trvn', 'b.trvn']) fs.writeFileSync(path.join(folder, n), Buffer.alloc(64, 3));
    return { preset: junk('one.trvn', 64), backup: junk('old.trvn-backup', 64), image: junk('fw.bin', 64), folder };
}

for (const viewport of [{ width: 1340, height: 900 }, { width: 900, height: 500 }]) {
    const size = `${viewport.width}x${viewport.height}`;
    test(`every gesture has a control that sends it, at ${size}`, (t) =>
        withPage(t, { viewport, corePushes: false }, async (h, page) => {
            const table = rows(fixtures());
            assert.deepEqual([...new Set(table.map((r) => r[0]))].sort(), [...coreTypes].sort(), 'a row for every gesture type');
            const base = await baseModel(h);
            const problems = [];
            for (const [i, [type, view, find, act, { snap, answer, confirm, fields } = {}]] of table.entries()) {
                const what = `${type} (${view})`;
                // The bootloader comes from the update server the firmware view remembers.
                if (type === 'bootloaderFlash')
                    await page.evaluate(() => localStorage.setItem('tarven.updateServer', 'http://127.0.0.1:9'));
                await h.pushModel(JSON.stringify(snap ? snap(base) : base));
                await openView(page, view);
                if (answer) h.answer(answer);
                const control = find(page);
                await control.waitFor({ timeout: bound });
                const before = h.messages.length;
                await act(control, page);
                if (confirm) {
                    const dialog = page.getByRole('dialog');
                    await dialog.waitFor({ timeout: bound });
                    const found = await axeViolations(page);
                    if (found.length) problems.push(`${what} question: ${found.join('; ')}`);
                    const shot = `dialog-${String(i).padStart(2, '0')}-${type}-${size}.png`;
                    await page.screenshot({ path: path.join(outDir(), shot) });
                    await dialog.getByRole('button', { name: confirm, exact: true }).click();
                    await dialog.waitFor({ state: 'detached', timeout: bound });
                }
                const sent = await until(
                    () => h.messages.slice(before).find((m) => m.name === 'gesture' && m.args?.[0]?.type === type),
                    `${what} sent`,
                );
                if (fields) for (const [k, v] of Object.entries(fields)) assert.deepEqual(sent.args[0][k], v, `${what}: ${k}`);
                await page.keyboard.press('Escape');
            }
            assert.deepEqual(problems, []);
            assert.deepEqual(h.pageErrors, []);
            assert.deepEqual(h.netRequests, [], 'the page asks no network for anything');
        }));
}
