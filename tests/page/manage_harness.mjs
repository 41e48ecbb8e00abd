// The library, firmware and service tests on top of the page harness: a session whose core has the
// resources folder (for the manual), calls of the test's own, answers to file dialogs, and the
// library view's helpers.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { bound, env, haveTools, PageSession, waitUntil } from './harness.mjs';

export { bound, haveTools, waitUntil as until } from './harness.mjs';

export function outDir() {
    fs.mkdirSync(env.out, { recursive: true });
    return env.out;
}

export function tempDir(prefix) {
    return fs.mkdtempSync(path.join(os.tmpdir(), `tarven-${prefix}-`));
}

export async function startPage({ hostArgs = [], viewport, corePushes, clock } = {}) {
    const s = await PageSession.start({
        viewport,
        corePushes,
        clock,
        hostArgs: ['--resources', path.dirname(env.pageDir), ...hostArgs],
    });
    s.core = (name, ...args) => s.coreCall(name, args);
    s.answer = (p) => s.host.send({ t: 'answer', path: p });
    s.saveDir = s.host.saveDir;
    return s;
}

// Runs a test body on a fresh page and core, skipping (or failing) when a tool is missing.
export async function withPage(t, options, body) {
    if (!haveTools(t)) return;
    const h = await startPage(options);
    let exit;
    try {
        await body(h, h.page);
    } finally {
        exit = await h.close();
    }
    // A core that crashed or leaked on its way out (sanitizer builds) fails the test too.
    assert.equal(exit.code, 0, `pagehost ended with ${JSON.stringify(exit)}: ${h.host.stderr.slice(-2000)}`);
}

// The core's model once it is connected, in step and has read its preset list.
export async function baseModel(h) {
    await h.waitForModel((m) => m.connection === 'connected', 'a connection');
    await h.core('gesture', { type: 'manifest' });
    return h.waitForModel(
        (m) => m.connection === 'connected' && m.synced && !m.busy && m.preset?.name && m.library.loaded,
        'a synced core with its list',
    );
}

// A view by its tab; a tab's name may go on with a mark ("Service (unlocked)").
export async function openView(page, name) {
    await page.getByRole('tab', { name: new RegExp(`^${name}\\b`) }).first().click();
}

export async function waitConnected(page) {
    await page.waitForFunction(() => document.documentElement.dataset.connection === 'connected', null, {
        timeout: bound,
    });
}

// --- The library view ---

export const index = (label) => {
    const [b, s, p] = label.split('.').map((n) => Number(n) - 1);
    return b * 36 + s * 6 + p;
};
export const cell = (page, label) => page.locator(`[data-slot="${index(label)}"]`);

export async function entry(h, label) {
    const lib = await h.core('requestLibrary');
    const i = index(label);
    return lib.entries.find((e) => e.bank * 36 + e.sub * 6 + e.num === i);
}

export async function library(h) {
    await waitConnected(h.page);
    await openView(h.page, 'Library');
    await h.page.waitForFunction(
        () =>
            document.querySelectorAll('.slot-grid [data-slot]').length === 36 &&
            !!document.querySelector('.slot:not(.slot-empty)'),
        null,
        { timeout: bound },
    );
}

// Waits for the core to be idle with the slot as expected.
export async function coreSlot(h, label, check, what) {
    return waitUntil(async () => {
        const e = await entry(h, label);
        return e && check(e) ? e : null;
    }, `${label} ${what}`);
}

export async function confirm(page, expectText, button) {
    const dialog = page.getByRole('dialog');
    await dialog.waitFor({ timeout: bound });
    if (expectText) assert.match(await dialog.innerText(), expectText);
    await dialog.getByRole('button', { name: button }).click();
    await dialog.waitFor({ state: 'detached', timeout: bound });
}

export async function status(page, pattern, timeout = bound) {
    await page.locator('.library-status').filter({ hasText: pattern }).waitFor({ timeout });
}

export async function emptySlots(h, n) {
    const lib = await h.core('requestLibrary');
    const found = lib.entries
        .filter((e) => e.empty)
        .map((e) => `${e.bank + 1}.${e.sub + 1}.${e.num + 1}`)
        .slice(0, n);
    assert.equal(found.length, n, 'the simulated instrument has enough empty slots');
    return found;
}

export async function select(page, label) {
    const bank = Number(label.split('.')[0]);
    await page.getByRole('tab', { name: `Bank ${bank}` }).click();
    await cell(page, label).click();
}

// Exports a slot through the page; the file lands in the host's save folder.
export async function exportSlot(h, label) {
    await select(h.page, label);
    const before = h.dialogs.length;
    await h.page.getByRole('button', { name: 'Export…' }).click();
    const d = await waitUntil(
        () => h.dialogs.slice(before).find((x) => x.kind === 'save'),
        'the save dialog',
    );
    const file = path.join(h.saveDir, d.name);
    await waitUntil(() => fs.existsSync(file) && fs.statSync(file).size > 0, `${d.name} written`);
    return { dialog: d, file };
}
