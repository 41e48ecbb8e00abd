// The shipped page in headless chromium, talking to the real core in pagehost. The page's channel
// (window.webkit.messageHandlers.tarven) is put in before the page loads and carries its texts to
// pagehost; every script the core sends is evaluated in the page, in order. The test also talks to
// the core itself (requestModel with ids of its own), to check the model behind what the page shows.
import { spawn } from 'node:child_process';
import { createRequire } from 'node:module';
import { existsSync, mkdirSync, mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { pathToFileURL } from 'node:url';

export const bound = 60000; // generous: the machine may be loaded
const chromiumCandidates = ['/usr/bin/chromium', '/usr/bin/chromium-browser'];

export const env = {
    pagehost: process.env.TARVEN_PAGEHOST ?? '',
    pageDir: process.env.TARVEN_PAGE_DIR ?? '',
    nodeModules: process.env.TARVEN_PAGE_NODE_MODULES ?? '',
    out: process.env.TARVEN_PAGE_OUT ?? path.join(tmpdir(), 'tarven-page-out'),
    requireAll: process.env.TARVEN_REQUIRE_ALL === '1',
};

export function chromiumPath() {
    const wanted = process.env.TARVEN_CHROMIUM;
    if (wanted) return existsSync(wanted) ? wanted : '';
    return chromiumCandidates.find((p) => existsSync(p)) || '';
}

// What is missing to run the page tests, or "" when all is there.
export function missingTools({ browser = true } = {}) {
    if (!env.pagehost || !existsSync(env.pagehost)) return 'pagehost is not built (TARVEN_PAGEHOST)';
    if (!env.pageDir || !existsSync(path.join(env.pageDir, 'index.html')))
        return 'the page is not assembled (TARVEN_PAGE_DIR)';
    if (!browser) return '';
    if (!existsSync(path.join(env.nodeModules, 'playwright-core')))
        return 'playwright-core is not installed (TARVEN_PAGE_NODE_MODULES)';
    if (!existsSync(path.join(env.nodeModules, 'axe-core', 'axe.min.js')))
        return 'axe-core is not installed (TARVEN_PAGE_NODE_MODULES)';
    if (!chromiumPath()) return 'chromium is not installed';
    return '';
}

// Skips the test (or fails it under TARVEN_REQUIRE_ALL=1) when a tool is missing; true when all is there.
export function haveTools(t, options) {
    const missing = missingTools(options);
    if (!missing) return true;
    if (env.requireAll) throw new Error(`cannot run: ${missing}`);
    t.skip(missing);
    return false;
}

function playwright() {
    const require = createRequire(path.join(env.nodeModules, 'index.js'));
    return require('playwright-core');
}

// Headless chromium with a page of the given size; the page is not loaded yet.
export async function launchPage(viewport = { width: 1340, height: 900 }) {
    const { chromium } = playwright();
    const args = ['--allow-file-access-from-files', '--disable-gpu', '--font-render-hinting=none'];
    if (process.getuid?.() === 0) args.push('--no-sandbox');
    const browser = await chromium.launch({ executablePath: chromiumPath(), headless: true, args });
    const context = await browser.newContext({ viewport, deviceScaleFactor: 1 });
    const page = await context.newPage();
    return { browser, context, page };
}

export const pageUrl = () => pathToFileURL(path.join(env.pageDir, 'index.html')).href;

// The accessibility rules the page is held to: axe-core's WCAG 2 A and AA rules (2.0 to 2.2), named
// one by one so that a new axe-core version cannot change what is checked.
export const axeRules = [
    'area-alt', 'aria-allowed-attr', 'aria-braille-equivalent', 'aria-command-name', 'aria-conditional-attr',
    'aria-deprecated-role', 'aria-hidden-body', 'aria-hidden-focus', 'aria-input-field-name', 'aria-meter-name',
    'aria-progressbar-name', 'aria-prohibited-attr', 'aria-required-attr', 'aria-required-children',
    'aria-required-parent', 'aria-roledescription', 'aria-roles', 'aria-tab-name', 'aria-toggle-field-name',
    'aria-tooltip-name', 'aria-valid-attr-value', 'aria-valid-attr', 'audio-caption', 'autocomplete-valid',
    'avoid-inline-spacing', 'blink', 'button-name', 'bypass', 'color-contrast', 'css-orientation-lock',
    'definition-list', 'dlitem', 'document-title', 'duplicate-id-aria', 'form-field-multiple-labels',
    'frame-focusable-content', 'frame-title-unique', 'frame-title', 'html-has-lang', 'html-lang-valid',
    'html-xml-lang-mismatch', 'image-alt', 'input-button-name', 'input-image-alt', 'label-content-name-mismatch',
    'label', 'link-in-text-block', 'link-name', 'list', 'listitem', 'marquee', 'meta-refresh', 'meta-viewport',
    'nested-interactive', 'no-autoplay-audio', 'object-alt', 'p-as-heading', 'role-img-alt',
    'scrollable-region-focusable', 'select-name', 'server-side-image-map', 'summary-name', 'svg-img-alt',
    'table-fake-caption', 'target-size', 'td-has-header', 'td-headers-attr', 'th-has-data-cells', 'valid-lang',
    'video-caption',
];

// The serious and critical axe violations of what the page shows now, one line each.
export async function axeViolations(page) {
    if (!(await page.evaluate(() => typeof window.axe === 'object')))
        await page.addScriptTag({ path: path.join(env.nodeModules, 'axe-core', 'axe.min.js') });
    const result = await page.evaluate(
        (rules) => window.axe.run(document, { runOnly: { type: 'rule', values: rules }, resultTypes: ['violations'] }),
        axeRules,
    );
    return result.violations
        .filter((v) => v.impact === 'serious' || v.impact === 'critical')
        .map(
            (v) =>
                `${v.id} (${v.nodes.length}): ${v.nodes
                    .slice(0, 3)
                    .map((n) => `${n.target.join(' ')} ${n.failureSummary ?? ''}`.replace(/\s+/g, ' '))
                    .join(' | ')}`,
        );
}

// Calls fn with each line of a child's output that holds a JSON value; other lines are passed over.
export function onJsonLines(stream, fn) {
    let buffer = '';
    stream.on('data', (d) => {
        buffer += d.toString();
        let nl;
        while ((nl = buffer.indexOf('\n')) >= 0) {
            const line = buffer.slice(0, nl);
            buffer = buffer.slice(nl + 1);
            let obj;
            try {
                obj = JSON.parse(line);
            } catch {
                continue;
            }
            fn(obj);
        }
    });
}

// pagehost as a child process speaking one JSON object per line.
export class CoreHost {
    constructor(args = []) {
        this.saveDir = mkdtempSync(path.join(tmpdir(), 'tarven-page-save-'));
        this.child = spawn(env.pagehost, ['--save-dir', this.saveDir, ...args], {
            stdio: ['pipe', 'pipe', 'pipe'],
        });
        this.stderr = '';
        this.listeners = new Set();
        this.exited = new Promise((resolve) =>
            this.child.on('exit', (code, signal) => resolve({ code, signal })),
        );
        this.child.stderr.on('data', (d) => {
            this.stderr += d.toString();
            if (this.stderr.length > 200000) this.stderr = this.stderr.slice(-100000);
        });
        onJsonLines(this.child.stdout, (obj) => {
            for (const fn of [...this.listeners]) fn(obj);
        });
        this.child.stdin.on('error', () => {});
    }
    send(obj) {
        this.child.stdin.write(`${JSON.stringify(obj)}\n`);
    }
    // A call of the page protocol straight to the core, and its answer.
    call(name, args = []) {
        this.nextId = (this.nextId ?? -5000) - 1;
        const head = `window.__tarvenReply&&__tarvenReply(${this.nextId},`;
        const answer = this.next((o) => o.t === 'script' && o.text?.startsWith(head), `the answer to ${name}`);
        this.send({ t: 'message', text: JSON.stringify({ msg: 'TARVEN', id: this.nextId, name, args }) });
        return answer.then((o) => JSON.parse(o.text.slice(head.length, -1)));
    }
    on(fn) {
        this.listeners.add(fn);
        return () => this.listeners.delete(fn);
    }
    // The next line for which pred holds.
    next(pred, what, timeout = bound) {
        return new Promise((resolve, reject) => {
            const timer = setTimeout(() => {
                off();
                reject(new Error(`pagehost sent no ${what} within ${timeout} ms`));
            }, timeout);
            const off = this.on((obj) => {
                if (!pred(obj)) return;
                clearTimeout(timer);
                off();
                resolve(obj);
            });
        });
    }
    async close() {
        try {
            this.child.stdin.end();
        } catch {}
        const timer = setTimeout(() => this.child.kill('SIGKILL'), 20000);
        const result = await this.exited;
        clearTimeout(timer);
        rmSync(this.saveDir, { recursive: true, force: true });
        return result;
    }
}

const replyHead = /^window\.__tarvenReply&&__tarvenReply\((-?\d+),/;
const pushHead = "window.__tarven&&__tarven.emit('model',";

// A page and its core, with the means to watch both.
export class PageSession {
    // corePushes false: the page sees only the snapshots the test pushes (and the answers to its
    // calls), so that a test can show it any state. clock: the page runs on a fake clock that the
    // test moves on with page.clock.
    static async start({ viewport = { width: 1340, height: 900 }, hostArgs = [], corePushes = true, clock = false } = {}) {
        const s = new PageSession();
        s.corePushes = corePushes;
        await s.init(viewport, hostArgs, clock);
        return s;
    }

    constructor() {
        this.messages = []; // every text the page posted, parsed
        this.dialogs = [];
        this.fitHeights = [];
        this.pageErrors = [];
        this.evalErrors = [];
        this.ownCalls = new Map();
        this.nextOwnId = -1000;
        this.netRequests = []; // anything the page asked of a network
        this.holdReply = null; // id -> true: that answer is kept back in held, not given to the page
        this.held = [];
    }

    async init(viewport, hostArgs, clock) {
        mkdirSync(env.out, { recursive: true });
        this.host = new CoreHost(hostArgs);
        const ready = this.host.next((o) => o.t === 'ready', 'ready line');

        Object.assign(this, await launchPage(viewport));
        if (clock) await this.page.clock.install();
        this.page.on('request', (r) => {
            if (!/^(file|data|blob):/.test(r.url())) this.netRequests.push(r.url());
        });
        this.page.on('pageerror', (e) => this.pageErrors.push(String(e)));
        this.page.on('console', (m) => {
            if (m.type() === 'error') this.pageErrors.push(m.text());
        });
        await this.page.exposeFunction('__pagehostPost', (text) => this.fromPage(text));
        await this.page.addInitScript(() => {
            window.webkit = {
                messageHandlers: { tarven: { postMessage: (t) => window.__pagehostPost(String(t)) } },
            };
        });

        // Scripts wait until the page is there, then run one after another in arrival order.
        let loaded;
        this.loaded = new Promise((r) => (loaded = r));
        this.evalChain = this.loaded;
        this.host.on((o) => this.fromCore(o));
        await ready;
        await this.page.goto(pageUrl());
        loaded();
    }

    // A text the page posted: kept, and passed on to the core.
    fromPage(text) {
        try {
            this.messages.push(JSON.parse(text));
        } catch {
            this.messages.push({ unparsed: text });
        }
        this.host.send({ t: 'message', text });
    }

    fromCore(o) {
        if (o.t === 'dialog') this.dialogs.push(o);
        else if (o.t === 'fitHeight') this.fitHeights.push(o.h);
        if (o.t !== 'script' || typeof o.text !== 'string') return;
        if (this.corePushes === false && o.text.startsWith(pushHead)) return;
        const m = replyHead.exec(o.text);
        if (m && this.holdReply?.(Number(m[1]))) {
            this.held.push(o.text);
            return;
        }
        if (m && this.ownCalls.has(Number(m[1]))) {
            const resolve = this.ownCalls.get(Number(m[1]));
            this.ownCalls.delete(Number(m[1]));
            resolve(JSON.parse(o.text.slice(m[0].length, -1)));
            return;
        }
        this.evaluate(o.text);
    }

    // Runs a script in the page after those before it, as the web view would.
    evaluate(script) {
        this.evalChain = this.evalChain
            .then(() => this.page.evaluate(script))
            .catch((e) => {
                if (!this.closing) this.evalErrors.push(String(e));
            });
        return this.evalChain;
    }

    // A call of the test's own, straight to the core; the page does not see its answer.
    coreCall(name, args = []) {
        const id = this.nextOwnId--;
        const answer = new Promise((resolve, reject) => {
            const timer = setTimeout(() => {
                this.ownCalls.delete(id);
                reject(new Error(`the core did not answer ${name}`));
            }, bound);
            this.ownCalls.set(id, (v) => {
                clearTimeout(timer);
                resolve(v);
            });
        });
        this.host.send({ t: 'message', text: JSON.stringify({ msg: 'TARVEN', id, name, args }) });
        return answer;
    }
    requestModel() {
        return this.coreCall('requestModel');
    }

    // Asks the core for its model until pred holds (it returns the model), within the bound.
    async waitForModel(pred, what, timeout = bound) {
        const until = Date.now() + timeout;
        let last = null;
        for (;;) {
            last = await this.requestModel();
            if (pred(last)) return last;
            if (Date.now() > until)
                throw new Error(
                    `the core's model never showed ${what}: ${JSON.stringify(last).slice(0, 600)}`,
                );
            await new Promise((r) => setTimeout(r, 100));
        }
    }

    // Gestures the page posted so far, of one type.
    gestures(type) {
        return this.messages
            .filter(
                (m) =>
                    m.name === 'gesture' &&
                    Array.isArray(m.args) &&
                    m.args[0] &&
                    (!type || m.args[0].type === type),
            )
            .map((m) => m.args[0]);
    }

    // Pushes a model text to the page exactly as the core would.
    pushModel(jsonText) {
        return this.evaluate(`${pushHead}${jsonText})`);
    }

    async screenshot(name) {
        const file = path.join(env.out, `${name}.png`);
        await this.page.screenshot({ path: file });
        return file;
    }

    async close() {
        this.closing = true;
        try {
            await this.browser?.close();
        } catch {}
        return this.host ? this.host.close() : { code: 0 };
    }
}

// A connected, synced core whose page shows the preset.
export async function connectedSession(options) {
    const s = await PageSession.start(options);
    await s.waitForModel(
        (m) => m.connection === 'connected' && m.synced && !m.busy && m.preset?.name,
        'a synced preset',
    );
    await s.page.getByTestId('preset-name').filter({ hasNotText: 'no preset' }).waitFor({ timeout: bound });
    return s;
}

// Polls an async condition until it holds (returns its value) within the bound.
export async function waitUntil(fn, what, timeout = bound) {
    const until = Date.now() + timeout;
    let last;
    for (;;) {
        try {
            last = await fn();
            if (last) return last;
        } catch (e) {
            last = e;
        }
        if (Date.now() > until)
            throw new Error(`never happened: ${what} (last: ${String(last).slice(0, 300)})`);
        await new Promise((r) => setTimeout(r, 100));
    }
}

// A parameter's edited value in a group of a model, whatever its form.
export function paramValue(model, group, key) {
    const raw = model?.groups?.[group]?.params?.[key];
    return typeof raw === 'number' ? raw : raw?.v;
}
