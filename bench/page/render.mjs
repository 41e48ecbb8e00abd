// How long the page takes from the core's model push to the rendered frame, beside a bare JSON.parse
// of the same text in the same page. The snapshot has all six voice groups filled and every
// modulation slot in use. Run from the repository: node bench/page/render.mjs [build folder]
import path from 'node:path';
import { fileURLToPath } from 'node:url';

const root = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../..');
const build = path.resolve(process.argv[2] ?? path.join(root, 'build/release'));
process.env.TARVEN_PAGEHOST ??= path.join(build, 'tests/page/pagehost');
process.env.TARVEN_PAGE_DIR ??= path.join(build, 'Resources/web');
process.env.TARVEN_PAGE_NODE_MODULES ??= path.join(build, 'tests/page/npm/node_modules');
process.env.TARVEN_PAGE_OUT ??= path.join(build, 'bench/page');

const { connectedSession, missingTools } = await import('../../tests/page/harness.mjs');
const runs = 100;

const missing = missingTools();
if (missing) {
    console.error(`page render benchmark: ${missing} (build ${build} first)`);
    process.exit(1);
}

const median = (xs) => {
    const a = [...xs].sort((x, y) => x - y);
    return a.length % 2 ? a[(a.length - 1) / 2] : (a[a.length / 2 - 1] + a[a.length / 2]) / 2;
};

const s = await connectedSession();
try {
    const base = await s.requestModel();
    // Every group with its sound and all 9 x 32 modulation slots in use.
    const full = structuredClone(base);
    const template = full.groups.find((g) => g.params && Object.keys(g.params).length) ?? full.groups[0];
    full.groups = full.groups.map((g, i) => ({
        ...template,
        ...g,
        index: i,
        params: structuredClone(template.params),
        mods: Array.from({ length: 32 * 9 }, (_, k) => ({
            d: Math.floor(k / 9), depth: ((k % 17) + 1) / 18, on: k % 5 !== 0, pos: k % 2 === 0, s: k % 9,
        })),
        detached: Array(9).fill(false),
    }));
    // Each push differs from the one before, so every frame really draws something.
    const texts = Array.from({ length: runs }, (_, i) => {
        const snap = structuredClone(full);
        for (const g of snap.groups) if (g.params.wave && typeof g.params.wave === 'object') g.params.wave.v = i % 128;
        snap.undo = i;
        return JSON.stringify(snap);
    });
    await s.page.locator('[data-testid="mod-editor"]').waitFor();
    const result = await s.page.evaluate(
        async ({ texts }) => {
            const frame = () => new Promise((r) => requestAnimationFrame(() => r()));
            const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
            const drawn = [];
            const laidOut = [];
            const render = [];
            const parse = [];
            for (const [i, text] of texts.entries()) {
                const script = `window.__tarven&&__tarven.emit('model',${text})`;
                // Pushes come at any point of a frame.
                await frame();
                await sleep(i % 12);
                const t0 = performance.now();
                (0, eval)(script);
                // The views draw in a microtask after the store update.
                for (let k = 0; k < 3; ++k) await Promise.resolve();
                drawn.push(performance.now() - t0);
                void document.body.offsetHeight; // the layout the frame would do
                laidOut.push(performance.now() - t0);
                await frame();
                render.push(performance.now() - t0);
                const t1 = performance.now();
                JSON.parse(text);
                parse.push(performance.now() - t1);
            }
            return {
                drawn,
                laidOut,
                render,
                parse,
                bytes: texts[0].length,
                cells: document.querySelectorAll('.cell.pos, .cell.neg').length,
            };
        },
        { texts },
    );
    const r = median(result.render);
    const p = median(result.parse);
    console.log(`snapshot ${result.bytes} bytes, ${result.cells} modulation cells drawn, median of ${runs}`);
    console.log(`push to views drawn:    ${median(result.drawn).toFixed(2)} ms (evaluate, store, views)`);
    console.log(`  and laid out:         ${median(result.laidOut).toFixed(2)} ms`);
    console.log(`push to rendered frame: ${r.toFixed(2)} ms (the next animation frame)`);
    console.log(`bare JSON.parse:        ${p.toFixed(3)} ms`);
    console.log(`ratio:                  ${(r / Math.max(p, 0.001)).toFixed(1)}x (goal: render within 16 ms)`);
} finally {
    await s.close();
}
