// How long the page takes from the core's model push to its views drawn, laid out and the next
// animation frame, beside a bare JSON.parse of the same text and the push script run with nothing
// behind it (the engine's own cost of the script as the core writes it); in headless chromium
// and in WebKitGTK (the engine the program runs), at the smallest window and a usual one. Two pushes:
// the full snapshot (all six voice groups with their sound, every modulation slot in use), each push
// a new sound; and a knob turn (one parameter of the edited group changed, no modulation in use).
// Every text pushed differs from the others.
// Medians (and the quartiles of push to laid out) go to BUILD/bench-results/page_render.json.
//   node bench/page/render.mjs [build folder [chromium|webkitgtk]]
import { mkdirSync, writeFileSync, existsSync } from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

const root = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../..');
const build = path.resolve(process.argv[2] ?? path.join(root, 'build/release'));
process.env.TARVEN_PAGEHOST ??= path.join(build, 'tests/page/pagehost');
process.env.TARVEN_PAGE_DIR ??= path.join(build, 'Resources/web');
process.env.TARVEN_PAGE_NODE_MODULES ??= path.join(build, 'tests/page/npm/node_modules');
process.env.TARVEN_PAGE_OUT ??= path.join(build, 'bench/page');
const webkitProgram = path.join(build, 'bench/page/bench_page_webkit');

const { connectedSession, missingTools, waitUntil } = await import('../../tests/page/harness.mjs');
const { startScreen, WebKitSession } = await import('./webkit.mjs');
const runs = 100;
const sizes = [
    { width: 900, height: 500 },
    { width: 1340, height: 900 },
];

const missing = missingTools() || (existsSync(webkitProgram) ? '' : 'bench_page_webkit is not built');
if (missing) {
    console.error(`page render benchmark: ${missing} (build ${build} first)`);
    process.exit(1);
}

// The value below which the share q of the runs lie.
const quantile = (xs, q) => {
    const a = [...xs].sort((x, y) => x - y);
    const at = (a.length - 1) * q;
    const lo = Math.floor(at);
    return a[lo] + (a[Math.min(lo + 1, a.length - 1)] - a[lo]) * (at - lo);
};
const median = (xs) => quantile(xs, 0.5);

// The snapshots the two pushes start from, made from the core's own.
function snapshots(base) {
    const template = base.groups.find((g) => g.params && Object.keys(g.params).length) ?? base.groups[0];
    const sound = (mods) =>
        base.groups.map((g, i) => ({
            ...template,
            ...g,
            index: i,
            params: structuredClone(template.params),
            mods,
            detached: Array(9).fill(false),
        }));
    const all = Array.from({ length: 32 * 9 }, (_, k) => ({
        d: Math.floor(k / 9), depth: ((k % 17) + 1) / 18, on: k % 5 !== 0, pos: k % 2 === 0, s: k % 9,
    }));
    return { full: { ...base, groups: sound(all) }, knob: { ...base, groups: sound([]) } };
}

// Runs in the page (no closures): pushes `runs` texts made from the snapshot as the core does and
// times each. kind "full": every group's wave and the undo count change; "knob": one knob of the
// edited group.
async function measure({ snap, kind, runs }) {
    const frame = () => new Promise((r) => requestAnimationFrame(() => r()));
    const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
    const push = (text) => (0, eval)(`window.__tarven&&__tarven.emit('model',${text})`);
    // The clock may count whole milliseconds (WebKit's does): a mark spins to the clock's next step
    // and takes back the part of it that the spin took, at a pace measured here first.
    const now = () => performance.now();
    // To the clock's next step: that step, and how many readings it took.
    const spin = () => {
        const t = now();
        let n = 0;
        let u;
        while ((u = now()) === t) ++n;
        return [u, n];
    };
    const edge = () => spin()[0];
    // Readings per millisecond over whole steps, from a step on; ends on a step, which it returns.
    let perMs = 0;
    const pace = (ms) => {
        const [start] = spin();
        let calls = 0;
        let end = start;
        while (end < start + ms) {
            const [u, n] = spin();
            calls += n;
            end = u;
        }
        perMs = calls / (end - start);
        return end;
    };
    pace(30);
    const mark = () => {
        const [u, n] = spin();
        return { at: u - n / perMs, edge: u };
    };

    const edited = snap.ui?.targets?.[0] ?? snap.ui?.selected?.[0] ?? 0;
    const texts = Array.from({ length: runs }, (_, i) => {
        const next = structuredClone(snap);
        if (kind === 'full') {
            for (const g of next.groups) g.params.wave.v = i % 128;
            next.undo = i;
        } else next.groups[edited].params.wave.v = (snap.groups[edited].params.wave.v + 1 + i) % 128;
        return JSON.stringify(next);
    });
    push(JSON.stringify(snap));
    await frame();
    await frame();
    const drawn = [];
    const laidOut = [];
    const render = [];
    const parse = [];
    const script = [];
    for (const [i, text] of texts.entries()) {
        // Pushes come at any point of a frame.
        await frame();
        await sleep(i % 12);
        // The pace right before the push, which starts on a step.
        const t0 = pace(3);
        push(text);
        // The views draw in a microtask after the store update.
        for (let k = 0; k < 3; ++k) await Promise.resolve();
        const m1 = mark();
        let spent = m1.at - t0;
        drawn.push(spent);
        void document.body.offsetHeight; // the layout the frame would do
        const m2 = mark();
        spent += m2.at - m1.edge;
        laidOut.push(spent);
        await frame();
        const m3 = mark();
        render.push(spent + m3.at - m2.edge);
    }
    // The baselines once the page is done, each on a text it has not seen (an engine may keep what
    // it made of a script it ran before): the same text one space longer.
    const page = window.__tarven;
    window.__tarven = { emit() {} };
    for (const text of texts) {
        await frame();
        const p0 = pace(3);
        JSON.parse(` ${text}`);
        parse.push(mark().at - p0);
        const s0 = pace(3);
        push(` ${text}`);
        script.push(mark().at - s0);
    }
    window.__tarven = page;
    const last = JSON.parse(texts[texts.length - 1]).groups[edited].params.wave.v;
    const shown = document.querySelector('.knob[data-key="wave"]')?.getAttribute('aria-valuenow');
    return {
        drawn,
        laidOut,
        render,
        parse,
        script,
        bytes: texts[0].length,
        cells: document.querySelectorAll('.cell.pos, .cell.neg').length,
        viewport: `${window.innerWidth}x${window.innerHeight}`,
        shownRight: shown === String(last),
        clockStep: -(edge() - edge()),
    };
}

const presetShown = () => {
    const name = document.querySelector('[data-testid="preset-name"]')?.textContent ?? '';
    return name !== '' && !name.includes('no preset');
};

async function chromium(viewport) {
    const s = await connectedSession({ viewport });
    return { s, run: (fn, arg) => s.page.evaluate(fn, arg) };
}

async function webkit(viewport, display) {
    const s = await WebKitSession.start({ program: webkitProgram, display, viewport });
    await s.waitForModel(
        (m) => m.connection === 'connected' && m.synced && !m.busy && m.preset?.name,
        'a synced preset',
    );
    await waitUntil(() => s.run(presetShown), 'the preset shown in WebKitGTK');
    return { s, run: (fn, arg) => s.run(fn, arg) };
}

const results = [];
const screen = await startScreen();
try {
    const engines = [
        ['chromium', chromium],
        ['webkitgtk', (v) => webkit(v, screen.display)],
    ].filter(([name]) => !process.argv[3] || name === process.argv[3]);
    for (const [engine, open] of engines) {
        for (const viewport of sizes) {
            const { s, run } = await open(viewport);
            try {
                await s.page?.locator('[data-testid="mod-editor"]').waitFor();
                const kinds = snapshots(await s.requestModel());
                for (const kind of ['full', 'knob']) {
                    const r = await run(measure, { snap: kinds[kind], kind, runs });
                    if (!r.shownRight) throw new Error(`${engine}: the page did not show the last push (${kind})`);
                    const row = {
                        engine,
                        size: `${viewport.width}x${viewport.height}`,
                        viewport: r.viewport,
                        push: kind,
                        bytes: r.bytes,
                        cells: r.cells,
                        runs,
                        drawn_ms: median(r.drawn),
                        laid_out_ms: median(r.laidOut),
                        laid_out_quartiles_ms: [quantile(r.laidOut, 0.25), quantile(r.laidOut, 0.75)],
                        frame_ms: median(r.render),
                        parse_ms: median(r.parse),
                        script_ms: median(r.script),
                        clock_step_ms: r.clockStep,
                    };
                    results.push(row);
                    console.log(
                        `${engine.padEnd(9)} ${row.size.padEnd(8)} ${kind.padEnd(4)} ${String(r.bytes).padStart(6)} B` +
                            ` ${String(r.cells).padStart(4)} cells  drawn ${row.drawn_ms.toFixed(2)}  laid out ${row.laid_out_ms.toFixed(2)} (${row.laid_out_quartiles_ms.map((x) => x.toFixed(2)).join('-')})` +
                            `  frame ${row.frame_ms.toFixed(2)}  JSON.parse ${row.parse_ms.toFixed(3)}  script alone ${row.script_ms.toFixed(2)} ms (viewport ${r.viewport}, clock step ${r.clockStep} ms)`,
                    );
                }
            } finally {
                await s.close();
            }
        }
    }
} finally {
    await screen.stop();
}
const out = path.join(build, 'bench-results');
mkdirSync(out, { recursive: true });
writeFileSync(path.join(out, 'page_render.json'), `${JSON.stringify({ page_render: results }, null, 1)}\n`);
