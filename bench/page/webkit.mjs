// The shipped page in WebKitGTK (bench_page_webkit on a virtual screen of its own) with the same
// core behind it as the page tests put behind chromium: pagehost, through the harness's session.
import { spawn } from 'node:child_process';
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';

const { PageSession, CoreHost, bound, env, onJsonLines } = await import('../../tests/page/harness.mjs');

// Xvfb on a display number it picks itself.
export async function startScreen(width = 1920, height = 1080) {
    const child = spawn('Xvfb', ['-displayfd', '3', '-screen', '0', `${width}x${height}x24`, '-nolisten', 'tcp', '-noreset'], {
        stdio: ['ignore', 'ignore', 'ignore', 'pipe'],
    });
    const display = await new Promise((resolve, reject) => {
        let text = '';
        const timer = setTimeout(() => reject(new Error('Xvfb gave no display number')), bound);
        child.on('error', (e) => reject(new Error(`Xvfb does not start (scripts/setup installs xvfb): ${e.message}`)));
        child.stdio[3].on('data', (d) => {
            text += d.toString();
            if (!text.includes('\n')) return;
            clearTimeout(timer);
            resolve(`:${text.trim()}`);
        });
    });
    return {
        display,
        stop: () =>
            new Promise((resolve) => {
                if (child.exitCode !== null) return resolve();
                child.on('exit', () => resolve());
                child.kill('SIGTERM');
            }),
    };
}

// A page session whose engine is the WebKitGTK program: the page's posts go to the core, the core's
// scripts run in the page in arrival order, and run() calls a function in the page.
export class WebKitSession extends PageSession {
    static async start({ program, display, viewport }) {
        const s = new WebKitSession();
        await s.initWebKit(program, display, viewport);
        return s;
    }

    async initWebKit(program, display, viewport) {
        this.nextCall = 1;
        this.calls = new Map();
        this.home = mkdtempSync(path.join(tmpdir(), 'tarven-bench-webkit-'));
        this.host = new CoreHost();
        const ready = this.host.next((o) => o.t === 'ready', 'ready line');

        let loaded;
        this.loaded = new Promise((r) => (loaded = r));
        this.evalChain = this.loaded;
        this.view = spawn(program, [path.join(env.pageDir, 'index.html'), String(viewport.width), String(viewport.height)], {
            stdio: ['pipe', 'pipe', 'pipe'],
            env: {
                PATH: process.env.PATH ?? '/usr/bin:/bin',
                HOME: this.home,
                XDG_CONFIG_HOME: path.join(this.home, 'config'),
                XDG_CACHE_HOME: path.join(this.home, 'cache'),
                XDG_DATA_HOME: path.join(this.home, 'data'),
                DISPLAY: display,
                GDK_BACKEND: 'x11',
                NO_AT_BRIDGE: '1',
            },
        });
        this.viewExited = new Promise((resolve) => this.view.on('exit', () => resolve()));
        this.stderr = '';
        this.view.stderr.on('data', (d) => (this.stderr = (this.stderr + d.toString()).slice(-20000)));
        this.view.stdin.on('error', () => {});
        const failed = new Promise((_, reject) => {
            this.view.on('exit', (code) => reject(new Error(`bench_page_webkit ended (${code}): ${this.stderr}`)));
        });
        failed.catch(() => {});
        onJsonLines(this.view.stdout, (o) => {
            if (o.t === 'loaded') loaded();
            else if (o.t === 'failed') this.pageErrors.push(o.error);
            else if (o.t === 'message') this.fromPage(o.text);
            else if (o.t === 'result' && this.calls.has(o.id)) {
                const { resolve, reject } = this.calls.get(o.id);
                this.calls.delete(o.id);
                if (o.ok) resolve(JSON.parse(o.value));
                else reject(new Error(o.value));
            }
        });
        this.host.on((o) => this.fromCore(o));
        await ready;
        await Promise.race([this.loaded, failed]);
    }

    send(obj) {
        this.view.stdin.write(`${JSON.stringify(obj)}\n`);
    }

    evaluate(script) {
        this.evalChain = this.evalChain.then(() => this.send({ t: 'script', text: script }));
        return this.evalChain;
    }

    // fn(arg) in the page, awaited there; its result as a value.
    run(fn, arg) {
        const id = this.nextCall++;
        const result = new Promise((resolve, reject) => this.calls.set(id, { resolve, reject }));
        this.send({ t: 'call', id, body: `return await (${fn})(${JSON.stringify(arg ?? null)});` });
        return result;
    }

    async close() {
        this.closing = true;
        try {
            this.view.stdin.end();
        } catch {}
        const timer = setTimeout(() => this.view.kill('SIGKILL'), 20000);
        await this.viewExited;
        clearTimeout(timer);
        rmSync(this.home, { recursive: true, force: true });
        return this.host.close();
    }
}
