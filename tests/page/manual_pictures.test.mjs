// The manual's pictures: each view in the smallest window the page supports, saved in the build
// folder (manual/), from which the checked-in copies in resources/manual/images are taken.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { bound, library, openView, outDir, withPage } from './manage_harness.mjs';

test('pictures of the editor, library, firmware and service views at 900 x 600', (t) =>
    withPage(t, { viewport: { width: 900, height: 600 } }, async (h, page) => {
        const dir = path.join(outDir(), 'manual');
        fs.mkdirSync(dir, { recursive: true });
        await library(h);
        await openView(page, 'Editor');
        await page.getByRole('slider').first().waitFor({ timeout: bound });
        const shots = [['editor', null]];
        shots.push(['library', async () => library(h)]);
        shots.push([
            'firmware',
            async () => {
                await openView(page, 'Firmware');
                await page.locator('.changelog .markdown h2').first().waitFor({ timeout: bound });
            },
        ]);
        shots.push([
            'service',
            async () => {
                await openView(page, 'Service');
                await page.getByLabel('Service password').waitFor({ timeout: bound });
            },
        ]);
        for (const [name, show] of shots) {
            if (show) await show();
            const file = path.join(dir, `${name}.png`);
            await page.screenshot({ path: file });
            assert.ok(fs.statSync(file).size > 5000, `${name}.png has a picture`);
        }
        // Nothing is wider than the window at the smallest size.
        for (const view of ['Library', 'Firmware', 'Service']) {
            await openView(page, view);
            const overflow = await page.evaluate(
                () => document.documentElement.scrollWidth - window.innerWidth,
            );
            assert.ok(overflow <= 0, `${view} scrolls sideways by ${overflow} px`);
        }
    }));
