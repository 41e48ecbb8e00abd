// The page's shell against the real core: it connects, shows the instrument and switches views.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { haveTools, connectedSession, bound } from './harness.mjs';

test('the page connects to the simulated instrument and shows its version and preset', async (t) => {
    if (!haveTools(t)) return;
    const s = await connectedSession();
    try {
        const page = s.page;
        await page.waitForFunction(() => document.documentElement.dataset.connection === 'connected', null, {
            timeout: bound,
        });
        const model = await s.requestModel();
        await page.getByTestId('connection').getByText('Connected').waitFor({ timeout: bound });
        const firmware = await page.getByTestId('firmware').innerText();
        assert.match(firmware, new RegExp(model.device.version.replaceAll('.', '\\.')));
        assert.match(firmware, new RegExp(model.device.build));
        assert.equal(
            await page
                .getByTestId('preset-name')
                .innerText()
                .then((x) => x.trim()),
            model.preset.name,
        );
        assert.equal(await page.getByTestId('preset-slot').innerText(), model.preset.slot);
        // Every view can be shown, whether or not its module is there, and the editor comes back.
        for (const name of ['Library', 'Firmware', 'Service', 'Editor']) {
            await page.getByRole('tab', { name }).click();
            await page
                .getByRole('tabpanel', { name })
                .and(page.locator(`#view-${name.toLowerCase()}:not([hidden])`))
                .waitFor({ timeout: bound });
        }
        await page.getByRole('slider', { name: 'Wave', exact: true }).waitFor({ timeout: bound });
        assert.deepEqual(s.evalErrors, []);
        assert.deepEqual(
            s.pageErrors.filter((e) => !/view is not available/.test(e)),
            [],
        );
    } finally {
        const exit = await s.close();
        assert.equal(exit.code, 0, `pagehost ended with ${JSON.stringify(exit)}`);
    }
});
