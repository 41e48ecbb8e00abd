// An instrument whose firmware predates the editor commands: the page says what it cannot do,
// keeps those controls off, and still edits the sound (sent as MIDI controllers).
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { haveTools, connectedSession, waitUntil, paramValue, bound } from './harness.mjs';

test('old firmware: the page names the limit, and knobs still edit the sound', async (t) => {
    if (!haveTools(t)) return;
    const s = await connectedSession({ hostArgs: ['--simulate', '1.1.0'] });
    try {
        const page = s.page;
        const m = await s.requestModel();
        assert.equal(m.editorApi, false);
        await page.getByText('This firmware allows only basic editing').waitFor({ timeout: bound });
        assert.ok(await page.getByRole('button', { name: 'Panel key 1', exact: true }).isDisabled(), 'panel keys need newer firmware');
        assert.ok(await page.getByRole('switch', { name: 'Link groups' }).isDisabled(), 'preset flags need newer firmware');
        const k = page.getByRole('slider', { name: 'Decay', exact: true });
        const before = paramValue(m, 0, 'decay');
        await k.focus();
        await page.keyboard.press('PageUp');
        await s.waitForModel((x) => paramValue(x, 0, 'decay') === before + 8, 'decay raised');
        await waitUntil(async () => Number(await k.getAttribute('aria-valuenow')) === before + 8, 'the knob shows it');
        assert.deepEqual(s.pageErrors, []);
    } finally {
        await s.close();
    }
});
