// Every view at the smallest and the usual window size: saved as pictures to look at, nothing
// scrolls sideways, the shell's own controls (the view tabs, the manual) stay in the window, and
// axe-core finds nothing serious. A small window folds the strip and the side bar away.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import path from 'node:path';
import { axeViolations } from './harness.mjs';
import { bound, library, openView, outDir, waitConnected, withPage } from './manage_harness.mjs';

const sizes = [
    { width: 1340, height: 900 },
    { width: 900, height: 500 },
];
const views = [
    ['Editor', '#view-editor [role="slider"]'],
    ['Library', '.slot:not(.slot-empty)'],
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
                assert.deepEqual(await axeViolations(page), [], `${name}: axe-core at ${size}`);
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
            // The slot menu open, and the diagnostic counters shown.
            await openView(page, 'Library');
            await page.locator('[data-slot="0"]').click({ button: 'right' });
            await page.getByRole('menu').waitFor({ timeout: bound });
            assert.deepEqual(await axeViolations(page), [], `the slot menu: axe-core at ${size}`);
            await page.keyboard.press('Escape');
            await openView(page, 'Firmware');
            await page.getByRole('button', { name: 'Read diagnostics from TARVEN' }).click();
            await page.getByRole('table', { name: 'Diagnostic counters' }).waitFor({ timeout: bound });
            await page.screenshot({ path: path.join(outDir(), `view-firmware-diagnostics-${size}.png`) });
            assert.deepEqual(await axeViolations(page), [], `the counters: axe-core at ${size}`);
            assert.deepEqual(h.pageErrors, []);
            assert.deepEqual(h.netRequests, [], 'the page asks no network for anything');
        }));
}

test('at 900x500 the keyboard and the voice groups fold away and stay so; a running task keeps its Cancel in view', (t) =>
    withPage(t, { viewport: { width: 900, height: 500 } }, async (h, page) => {
        await library(h);
        const strip = page.locator('#playing-strip');
        const side = page.locator('#voice-groups');
        const folds = [
            [page.getByRole('button', { name: 'Voice groups' }), side],
            [page.getByRole('button', { name: 'Keyboard and wheels' }), strip],
        ];
        for (const [button, part] of folds) {
            assert.equal(await button.getAttribute('aria-expanded'), 'true');
            await button.click();
            await part.waitFor({ state: 'hidden' });
            assert.equal(await button.getAttribute('aria-expanded'), 'false');
        }
        // The page remembers it in its own storage.
        await page.reload();
        await library(h);
        for (const [button, part] of folds) {
            assert.equal(await part.isHidden(), true);
            assert.equal(await button.getAttribute('aria-expanded'), 'false');
        }
        await page.screenshot({ path: path.join(outDir(), 'view-library-folded-900x500.png') });
        await openView(page, 'Editor');
        await page.getByRole('slider', { name: 'Wave', exact: true }).waitFor();
        await page.screenshot({ path: path.join(outDir(), 'view-editor-folded-900x500.png') });
        assert.deepEqual(await axeViolations(page), [], 'folded: axe-core');
        for (const [button, part] of folds) {
            await button.click();
            await part.waitFor();
        }

        // A backup started from the bottom of the library: its Cancel is in the window.
        await openView(page, 'Library');
        const backup = page.getByRole('button', { name: 'Back up…' });
        await backup.scrollIntoViewIfNeeded();
        await backup.click();
        const cancel = page.getByRole('button', { name: 'Cancel the backup' });
        await cancel.waitFor({ timeout: bound });
        const box = await cancel.boundingBox();
        assert.ok(box.y >= 0 && box.y + box.height <= 500 && box.x + box.width <= 900, `Cancel at ${JSON.stringify(box)}`);
        await page.screenshot({ path: path.join(outDir(), 'view-library-backup-900x500.png') });
        await cancel.click();
        await page.locator('.library-status').filter({ hasText: 'backup stopped' }).waitFor({ timeout: bound });
    }));
