// Drives the shipped page in headless chromium against pagehost (the real core on the simulated
// instrument) for the library, firmware and service tests. Besides the page, a test can ask the core
// directly (core()), see every message the page sent (sent) and every file dialog (dialogs), and
// answer open and folder dialogs (answer()).
import { spawn } from 'node:child_process';
import { createRequire } from 'node:module';
import { createInterface } from 'node:readline';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';

const require = createRequire(import.meta.url);

export const bound = 60000; // generous: the machine may be loaded

function need(name) {
    const value = process.env[name];
    if (!value) throw new Error(`${name} is not set: run this test through ctest`);
    return value;
}

export function outDir() {
    const dir = need('TARVEN_PAGE_OUT');
    fs.mkdirSync(dir, { recursive: true });
    return dir;
}

export function tempDir(prefix) {
    return fs.mkdtempSync(path.join(os.tmpdir(), `tarven-${prefix}-`));
}

// Ids the page never uses, so the core's replies to the test's own calls can be told apart.
let coreId = 1 << 30;

export async function startPage({ hostArgs = [], env = {}, viewport = { width: 1280, height: 860 } } = {}) {
    const { chromium } = require(path.join(need('TARVEN_PAGE_NODE_MODULES'), 'playwright-core'));
    const pageDir = need('TARVEN_PAGE_DIR');
    const saveDir = tempDir('save');
    const host = spawn(
        need('TARVEN_PAGEHOST'),
        ['--resources', path.dirname(pageDir), '--save-dir', saveDir, ...hostArgs],
        { stdio: ['pipe', 'pipe', 'pipe'], env: { ...process.env, ...env } },
    );
    const log = [];
    host.stderr.on('data', (d) => log.push(String(d)));
    const exited = new Promise((resolve) => host.on('exit', resolve));

    const dialogs = [];
    const sent = [];
    const waiting = new Map();
    let page = null;
    const early = [];
    let ready;
    const readyLine = new Promise((resolve) => (ready = resolve));
    const replyPattern = /^window\.__tarvenReply&&__tarvenReply\((-?\d+),([\s\S]*)\)$/;

    const onLine = (line) => {
        let j;
        try {
            j = JSON.parse(line);
        } catch (e) {
            return;
        }
        if (j.t === 'ready') ready();
        else if (j.t === 'dialog') dialogs.push(j);
        else if (j.t === 'script') {
            const m = replyPattern.exec(j.text);
            if (m && waiting.has(Number(m[1]))) {
                const done = waiting.get(Number(m[1]));
                waiting.delete(Number(m[1]));
                done(JSON.parse(m[2]));
                return;
            }
            if (page) page.evaluate(j.text).catch(() => {});
            else early.push(j.text);
        }
    };
    createInterface({ input: host.stdout }).on('line', onLine);

    const write = (obj) => host.stdin.write(JSON.stringify(obj) + '\n');

    const browser = await chromium.launch({
        executablePath: process.env.TARVEN_CHROMIUM || '/usr/bin/chromium',
        // The page loads its ES modules from files, as the web view does.
        args: ['--no-sandbox', '--allow-file-access-from-files'],
    });
    const context = await browser.newContext({ viewport });
    page = await context.newPage();
    const problems = [];
    page.on('pageerror', (e) => problems.push(e.message));
    await page.exposeBinding('__tarvenPost', (_source, text) => {
        try {
            sent.push(JSON.parse(text));
        } catch (e) {
            sent.push({ raw: text });
        }
        write({ t: 'message', text });
    });
    await page.addInitScript(() => {
        window.webkit = { messageHandlers: { tarven: { postMessage: (text) => window.__tarvenPost(text) } } };
    });
    await readyLine;
    await page.goto('file://' + path.join(pageDir, process.env.TARVEN_PAGE_ENTRY || 'index.html'));
    for (const script of early.splice(0)) page.evaluate(script).catch(() => {});

    const core = (name, ...args) =>
        new Promise((resolve) => {
            const id = coreId++;
            waiting.set(id, resolve);
            write({ t: 'message', text: JSON.stringify({ msg: 'TARVEN', id, name, args }) });
        });

    return {
        page,
        dialogs,
        sent,
        saveDir,
        log,
        problems,
        core,
        gestures: (type) => sent.filter((m) => m.name === 'gesture' && m.args && m.args[0].type === type),
        answer: (p) => write({ t: 'answer', path: p }),
        async close() {
            await browser.close().catch(() => {});
            host.stdin.end();
            const timer = setTimeout(() => host.kill('SIGKILL'), 10000);
            await exited;
            clearTimeout(timer);
        },
    };
}

// Waits until fn() (in node) gives a truthy value; returns it.
export async function until(fn, what, timeout = bound) {
    const end = Date.now() + timeout;
    for (;;) {
        const v = await fn();
        if (v) return v;
        if (Date.now() > end) throw new Error(`timed out waiting for ${what}`);
        await new Promise((r) => setTimeout(r, 100));
    }
}

export async function openView(page, name) {
    await page.getByRole('tab', { name, exact: true }).first().click();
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
    return until(async () => {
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
    const d = await until(() => h.dialogs.slice(before).find((x) => x.kind === 'save'), 'the save dialog');
    const file = path.join(h.saveDir, d.name);
    await until(() => fs.existsSync(file) && fs.statSync(file).size > 0, `${d.name} written`);
    return { dialog: d, file };
}
