// Every view at the smallest and the usual window size: saved as pictures to look at, nothing
// scrolls sideways, and the shell's own controls (the view tabs, the manual) stay in the window.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import path from 'node:path';
import { bound, openView, outDir, waitConnected, withPage } from './manage_harness.mjs';

const sizes = [
    { width: 1340, height: 900 },
    { width: 900, height: 500 },
];
const views = [
    ['Editor', '#view-editor [role="slider"]'],
    ['Library', '[data-slot="0"]'],
    ['Firmware', '.firmware-view table.catalogue'],
    ['Service', '#view-service input[type="password"]'],
];

function sideways() {
    const wide = [];
    const scrollers = [...document.querySelectorAll('*')].filter((el) =>
        ['auto', 'scroll'].includes(getComputedStyle(el).overflowX),
    );
    for (const el of [document.scrollingElement, ...scrollers])
        if (el && el.scrollWidth > el.clientWidth + 1)
            wide.push(`${el.className || el.tagName} ${el.scrollWidth}>${el.clientWidth}`);
    return wide;
}

for (const viewport of sizes) {
    const size = `${viewport.width}x${viewport.height}`;
    test(`every view at ${size}`, (t) =>
        withPage(t, { viewport }, async (h, page) => {
            await waitConnected(page);
            for (const [name, marker] of views) {
                await openView(page, name);
                await page.locator(marker).first().waitFor({ timeout: bound });
                await page.screenshot({ path: path.join(outDir(), `view-${name.toLowerCase()}-${size}.png`) });
                assert.deepEqual(await page.evaluate(sideways), [], `${name}: nothing scrolls sideways`);
                const nav = page.getByRole('navigation', { name: 'Views' });
                for (const control of [
                    nav.getByRole('tab', { name, exact: true }),
                    nav.getByRole('button', { name: 'Manual', exact: true }),
                ]) {
                    const box = await control.boundingBox();
                    assert.ok(
                        box && box.x >= 0 && box.y >= 0 && box.x + box.width <= viewport.width,
                        `${name}: a shell control is in the window: ${JSON.stringify(box)}`,
                    );
                }
            }
            assert.deepEqual(h.pageErrors, []);
        }));
}
