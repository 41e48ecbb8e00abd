// The firmware view against an update server of the test's own on 127.0.0.1 (catalogue, change logs
// with markup that must not run, an image) and an installation on the fake loader; the service page's
// refusals; the links that leave the page.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import http from 'node:http';
import path from 'node:path';
import { bound, openView, outDir, tempDir, until, waitConnected, withPage } from './manage_harness.mjs';

// An image that passes the installer's check: a vector table whose stack lies in RAM and whose reset
// vector is odd and inside the application region, then noise.
function firmwareImage(size = 4096) {
    const bytes = Buffer.alloc(size);
    let x = 12345;
    for (let i = 0; i < size; i++) {
        x = (Math.imul(x, 1103515245) + 12345) >>> 0;
        bytes[i] = (x >>> 16) & 0xff;
    }
    bytes.writeUInt32LE(0x20020000, 0);
    bytes.writeUInt32LE(0x08020000 + 0x1c1, 4);
    return bytes;
}

const catalogue = {
    '1.9.0': 'tarven_fw_v1_9_0_2611010900.bin',
    '2.1.0': { file: 'tarven_fw_v2_1_0_2612010900.bin', visibility: 'public' },
    '2.2.0': { file: 'tarven_fw_v2_2_0_2612150900.bin', visibility: 'beta' },
    '3.0.0': { file: 'tarven_fw_v3_0_0_2612200900.bin', visibility: 'admin' },
};

const firmwareLog = `# Firmware changes

## [2.2.0] - 2026-12-15

- Faster preset loading. See [the release notes](https://example.org/notes/2.2.0).
- Questions: [write to service](mailto:service@example.org), or read [the local notes](notes/2.2.0.html).

<script>window.__injected = 'script';</script>

<img src="x" onerror="window.__injected = 'onerror'">

<a href="javascript:window.__injected='href'">a bad link</a>

## [2.1.0] - 2026-12-01

- Quieter pots.
`;

const appLog = `# Configurator changes

## [2.1.0]

- Served by the test's update server.
`;

function startServer() {
    const image = firmwareImage();
    const files = {
        '/firmwares.json': JSON.stringify(catalogue),
        '/firmware/CHANGELOG.md': firmwareLog,
        '/CHANGELOG.md': appLog,
        '/firmware/tarven_fw_v2_1_0_2612010900.bin': image,
    };
    const requests = [];
    const server = http.createServer((req, res) => {
        requests.push(req.url);
        const body = files[req.url];
        if (body === undefined) {
            res.writeHead(404);
            res.end('not found');
            return;
        }
        res.writeHead(200, { 'Content-Length': Buffer.byteLength(body) });
        res.end(body);
    });
    return new Promise((resolve) =>
        server.listen(0, '127.0.0.1', () =>
            resolve({ server, requests, url: `http://127.0.0.1:${server.address().port}` }),
        ),
    );
}

// A stand-in for the desktop's opener on PATH: it writes down what the core asks it to open.
function fakeOpener() {
    const dir = tempDir('opener');
    const record = path.join(dir, 'opened.txt');
    const script = path.join(dir, 'xdg-open');
    fs.writeFileSync(script, `#!/bin/sh\nprintf '%s\\n' "$1" >> '${record}'\n`, { mode: 0o755 });
    process.env.PATH = `${dir}:${process.env.PATH}`;
    return () => (fs.existsSync(record) ? fs.readFileSync(record, 'utf8').split('\n').filter(Boolean) : []);
}

test('firmware: catalogue and change logs from the server, fetch, install on the fake loader', async (t) => {
    const opened = fakeOpener();
    const web = await startServer();
    try {
        await withPage(t, { hostArgs: ['--fake-loader'] }, async (h, page) => {
            await waitConnected(page);
            const running = (await h.waitForModel((m) => m.device.version, 'a version')).device.version;
            await openView(page, 'Firmware');
            const view = page.locator('.firmware-view');
            // Before any check, the versions shipped with the program.
            await view.getByText('Versions known when this program was built').waitFor({ timeout: bound });
            await view.locator('tr[data-version="2.0.0"]').waitFor();

            await view.locator('input[name="server"]').fill(web.url + '/');
            await view.getByLabel('Show beta versions').check();
            await view.getByRole('button', { name: 'Check for updates' }).click();
            await view.getByText('Versions on the update server').waitFor({ timeout: bound });
            const rows = await view
                .locator('table.catalogue tbody tr')
                .evaluateAll((trs) =>
                    trs.map((tr) => [tr.dataset.version, !!tr.querySelector('.badge.warn')]),
                );
            assert.deepEqual(rows, [
                ['2.2.0', true],
                ['2.1.0', false],
                ['1.9.0', false],
            ]);
            const gesture = h.gestures('firmwareList')[0];
            assert.deepEqual(gesture, { type: 'firmwareList', url: web.url, beta: true });

            // The fetched logs are rendered, and nothing in them runs.
            const logs = page.locator('.changelog');
            await logs.filter({ hasText: '(from the update server)' }).waitFor({ timeout: bound });
            await logs.getByText("Served by the test's update server.").waitFor({ timeout: bound });
            await logs.getByRole('heading', { name: '[2.2.0] - 2026-12-15' }).waitFor();
            await page.getByText('a bad link').click();
            assert.equal(await page.evaluate(() => window.__injected), undefined);
            assert.equal(
                await page.locator('.markdown script, .markdown img, .markdown [onerror]').count(),
                0,
            );
            assert.equal(await page.locator('.markdown a[href^="javascript"]').count(), 0);
            for (const p of ['/firmwares.json', '/firmware/CHANGELOG.md', '/CHANGELOG.md'])
                assert.ok(web.requests.includes(p), `${p} was asked for`);

            // A web link in a change log goes to the core's opener; a mail or relative link goes nowhere,
            // and nothing navigates the page. The web link is clicked last: its answer comes after any
            // call the others made.
            for (const name of ['write to service', 'the local notes'])
                await page.getByRole('link', { name }).click();
            await page.getByRole('link', { name: 'the release notes' }).click();
            await until(() => opened().includes('https://example.org/notes/2.2.0'), 'the link opened');
            const urls = h.messages.filter((m) => m.name === 'openUrl').map((m) => m.args[0]);
            assert.deepEqual(urls, ['https://example.org/notes/2.2.0']);
            assert.match(page.url(), /index\.html$/);

            await view.getByRole('button', { name: 'Fetch firmware 2.1.0' }).click();
            await view
                .locator('.image-ready')
                .filter({ hasText: 'firmware 2.1.0' })
                .waitFor({ timeout: bound });
            assert.match(
                await view.locator('.image-ready').innerText(),
                /tarven_fw_v2_1_0_2612010900\.bin \(4096 bytes\)/,
            );
            assert.equal(await view.locator('.install-hint').count(), 0, 'no hint once an image is ready');
            await page.screenshot({ path: path.join(outDir(), 'firmware.png') });

            // The steps as the page shows them, in order.
            await page.evaluate(() => {
                window.__stages = [];
                window.__percent = 0;
                new MutationObserver(() => {
                    const s = document.querySelector('.install-stage');
                    if (s && window.__stages.at(-1) !== s.textContent) window.__stages.push(s.textContent);
                    const bar = document.querySelector('.install-bar [role="progressbar"]');
                    if (bar)
                        window.__percent = Math.max(
                            window.__percent,
                            Number(bar.getAttribute('aria-valuenow')),
                        );
                }).observe(document.body, {
                    subtree: true,
                    childList: true,
                    characterData: true,
                    attributes: true,
                });
            });
            await view.getByRole('button', { name: 'Install on TARVEN…' }).click();
            const dialog = page.getByRole('dialog');
            assert.match(await dialog.innerText(), /Install firmware 2\.1\.0\?[\s\S]*presets are kept/);
            await dialog.getByRole('button', { name: 'Install' }).click();
            await view.getByRole('button', { name: 'Installing…' }).waitFor({ timeout: bound });
            // The simulated instrument comes back with its own version, not the image's: that is said,
            // and not as a success.
            await view
                .locator('.install-result.error-text')
                .filter({
                    hasText: `TARVEN is back, but with firmware ${running}, not 2.1.0 (the image's version)`,
                })
                .waitFor({ timeout: 120000 });
            assert.equal(await view.locator('.install-stage').count(), 0, 'the waiting step is not shown with the outcome');
            const stages = await page.evaluate(() => window.__stages);
            const at = (text) => stages.findIndex((s) => s.startsWith(text));
            assert.ok(at('Switching TARVEN to update mode') >= 0, stages.join(' | '));
            assert.ok(
                at('Writing the new firmware') > at('Switching TARVEN to update mode'),
                stages.join(' | '),
            );
            assert.ok(
                at('Waiting for TARVEN to restart') > at('Writing the new firmware'),
                stages.join(' | '),
            );
            assert.equal(await page.evaluate(() => window.__percent), 100);
            assert.equal(h.gestures('firmwareInstall').length, 1);
        });
    } finally {
        web.server.close();
    }
});

test('firmware: with no update server entered the shipped list is shown and nothing is fetched', (t) =>
    withPage(t, {}, async (h, page) => {
        await waitConnected(page);
        await openView(page, 'Firmware');
        const view = page.locator('.firmware-view');
        await view.locator('tr[data-version="2.0.0"]').waitFor({ timeout: bound });
        const field = view.locator('input[name="server"]');
        assert.equal(await field.inputValue(), '');
        await view.getByText('An update server address (http:// or https://) is needed to fetch the catalogue').waitFor();
        const check = view.getByRole('button', { name: 'Check for updates' });
        const fetchOne = view.getByRole('button', { name: 'Fetch firmware 2.0.0' });
        const cases = [
            ['', false],
            ['example.org/updates', false],
            ['ftp://example.org/updates', false],
            ['https://', false],
            ['http://127.0.0.1:9', true],
            ['  https://updates.example.org/tarven/  ', true],
        ];
        for (const [address, usable] of cases) {
            await field.fill(address);
            assert.equal(await check.isEnabled(), usable, `Check for updates with "${address}"`);
            assert.equal(await fetchOne.isEnabled(), usable, `Fetch with "${address}"`);
            // A Fetch that is off says why, beside it and to a screen reader.
            const why = await fetchOne.evaluate((b) => document.getElementById(b.getAttribute('aria-describedby'))?.textContent ?? '');
            assert.equal(why, usable ? '' : 'Fetch needs an update server address (above)', `why Fetch is off with "${address}"`);
        }
        await field.fill('');
        await view.getByText('Versions known when this program was built').waitFor();
        // The shipped list knows a version newer than the simulated instrument's.
        const running = (await h.requestModel()).device.version;
        assert.equal(
            await view.getByTestId('newer').innerText(),
            `Firmware 2.0.0 is newer than the ${running} on TARVEN (in the list shipped with this program).`,
        );
        assert.equal(await view.locator('tr[data-version="2.0.0"] .badge').innerText(), 'newer');

        // The instrument's own counters, asked for by the control named for it, with their units.
        await view.getByRole('button', { name: 'Read diagnostics from TARVEN' }).click();
        const diag = view.getByRole('table', { name: 'Diagnostic counters' });
        await diag.waitFor({ timeout: bound });
        const counters = (await h.waitForModel((m) => m.device.diagnostics, 'the counters')).device.diagnostics;
        const shown = async (key) => diag.locator(`tr[data-key="${key}"] td`).innerText();
        await until(async () => (await shown('freeMemory')).startsWith(`${counters.freeMemory.toLocaleString('en')} bytes (`), 'free memory in bytes');
        assert.match(await shown('usedMemory'), /^[\d,]+ bytes \([\d.]+ KiB\)$/);
        assert.match(await shown('upMinutes'), /^\d+ min$|^[\d,]+ min \(/);
        assert.equal(await shown('refusals'), String(counters.refusals));
        // Install waits for an image, and says what it waits for.
        assert.ok(await view.getByRole('button', { name: 'Install on TARVEN…' }).isDisabled());
        await view.getByText('Fetch a version or open an image file first.').waitFor();
        assert.equal(h.gestures('firmwareList').length + h.gestures('firmwareFetch').length, 0);
    }));

test('firmware: without USB in a plug-in the view says so; a bad image is refused in words', (t) =>
    withPage(t, { hostArgs: ['--host', 'ardour'] }, async (h, page) => {
        await waitConnected(page);
        await openView(page, 'Firmware');
        const view = page.locator('.firmware-view');
        await view.getByText('Installing firmware needs USB access').waitFor({ timeout: bound });
        const bad = path.join(tempDir('image'), 'custom.bin');
        fs.writeFileSync(bad, Buffer.alloc(100, 7));
        await view.getByRole('button', { name: 'Open an image file…' }).click();
        await until(
            () => h.dialogs.some((d) => d.kind === 'open' && d.title === 'Open TARVEN firmware image'),
            'dialog',
        );
        h.answer(bad);
        await view
            .locator('.fetch-error')
            .filter({ hasText: 'custom.bin: the file is too small to be a firmware image' })
            .waitFor({ timeout: bound });
        assert.ok(await view.getByRole('button', { name: 'Install on TARVEN…' }).isDisabled());
    }));

test('service: a wrong password is refused, the field is emptied and stays off through the lock-out', (t) =>
    withPage(t, {}, async (h, page) => {
        await waitConnected(page);
        await openView(page, 'Service');
        const field = page.getByLabel('Service password');
        const unlock = page.getByRole('button', { name: 'Unlock' });
        const tryPassword = async (text) => {
            await field.fill(text);
            await unlock.click();
            assert.equal(await field.inputValue(), '');
        };
        // The lock-out runs on the core's real clock here; its count is checked on a fake one elsewhere.
        await tryPassword('not the password');
        await page.locator('.lockout').filter({ hasText: /^wrong password: try again in [12] s$/ }).waitFor({ timeout: bound });
        assert.ok(await field.isDisabled(), 'no try during the lock-out');
        assert.ok(await unlock.isDisabled());
        assert.equal(await page.getByText('Advanced values').count(), 0);

        // After it, the next wrong password locks out for longer.
        await page.locator('.unlock-message').filter({ hasText: /^wrong password$/ }).waitFor({ timeout: bound });
        await tryPassword('another guess');
        await page.locator('.lockout').filter({ hasText: /^wrong password: try again in [1-4] s$/ }).waitFor({ timeout: bound });
        const model = await h.requestModel();
        assert.equal(model.admin.unlocked, false);
        assert.equal(model.admin.lockoutMs, 4000);
        // The password went out only in its gestures, never into the page's storage.
        assert.equal(h.gestures('adminUnlock').length, 2);
        assert.equal(await page.evaluate(() => JSON.stringify(localStorage).includes('guess')), false);
        await page.screenshot({ path: path.join(outDir(), 'service.png') });
    }));

// The build used by the tests has no service password, so the unlocked page is shown from a pushed
// snapshot: what is checked is the page's side, the gestures it sends; the core refuses them while locked.
test('service: unlocked, it shows the advanced values and sends its gestures; Lock locks', (t) =>
    withPage(t, {}, async (h, page) => {
        const model = await h.waitForModel(
            (m) => m.connection === 'connected' && m.synced && !m.busy,
            'idle',
        );
        model.admin.unlocked = true;
        model.admin.advanced = { ...model.admin.advanced, catchupDelta: 0.05, thdLevel: 2 };
        model.device.serial = 'TV0042';
        await openView(page, 'Service');
        // The answer to the page's own first request for the model would replace the pushed one: the
        // core answers in order, so one round trip after that request puts its answer before the push.
        await until(() => h.messages.some((m) => m.name === 'requestModel'), "the page's request for the model");
        await h.requestModel();
        await h.pushModel(JSON.stringify(model));
        // The core's own pushes (locked) may still come; the unlocked snapshot is pushed again until
        // the page is locked on purpose below.
        const text = JSON.stringify(model);
        const repush = setInterval(() => h.pushModel(text).catch(() => {}), 100);
        t.after(() => clearInterval(repush));
        const advanced = page.getByRole('region', { name: 'Advanced values' });
        await advanced.waitFor({ timeout: bound });
        assert.equal(await advanced.locator('tr[data-id="catchupDelta"] .value').innerText(), '0.050');
        assert.equal(await advanced.locator('tr[data-id="thdLevel"] .value').innerText(), '2');
        await advanced.getByLabel('New pot catch-up delta').fill('0.5');
        await advanced.getByRole('button', { name: 'Set pot catch-up delta' }).click();
        assert.deepEqual(h.gestures('adminSet').at(-1), { type: 'adminSet', id: 'catchupDelta', value: 0.5 });

        const serial = page.getByRole('region', { name: 'Serial number' });
        assert.equal(await serial.locator('.serial').innerText(), 'TV0042');
        await serial.getByLabel('New serial').fill('AB-12');
        assert.ok(await serial.getByRole('button', { name: 'Write serial…' }).isDisabled());
        // The bootloader is fetched from the update server, and none has been entered.
        const flash = page.getByRole('region', { name: 'Bootloader and direct install' });
        await flash.getByText('Writing the bootloader needs an update server address').waitFor();
        assert.ok(await flash.getByRole('button', { name: 'Write bootloader…' }).isDisabled());

        await serial.getByLabel('New serial').fill('AB12');
        await serial.getByRole('button', { name: 'Write serial…' }).click();
        await page.getByRole('dialog').getByRole('button', { name: 'Write serial' }).click();
        assert.deepEqual(h.gestures('adminSetSerial').at(-1), { type: 'adminSetSerial', serial: 'AB12' });
        await page
            .locator('.service-head')
            .getByText(/locks itself 15 minutes after the last service action/)
            .waitFor();
        await page.screenshot({ path: path.join(outDir(), 'service-unlocked.png') });

        await page.getByRole('button', { name: 'Lock' }).click();
        clearInterval(repush);
        await page.getByLabel('Service password').waitFor({ timeout: bound });
        assert.equal(h.gestures('adminLock').length, 1);
    }));

test('the manual opens from the page, from the installed resources', (t) => {
    const opened = fakeOpener();
    return withPage(t, {}, async (h, page) => {
        await waitConnected(page);
        const manual = page.getByRole('navigation', { name: 'Views' }).getByRole('button', { name: 'Manual', exact: true });
        for (const [i, view] of ['Editor', 'Library', 'Firmware', 'Service'].entries()) {
            await openView(page, view);
            await manual.click();
            await until(
                () => opened().filter((p) => p.endsWith('/manual/index.html')).length === i + 1,
                `the manual from the ${view} view`,
            );
        }
        const target = opened().find((p) => p.endsWith('/manual/index.html'));
        assert.ok(fs.existsSync(target), target);
        const text = fs.readFileSync(target, 'utf8');
        for (const heading of [
            'Connecting the instrument',
            'The library',
            'Installing firmware',
            'Troubleshooting',
        ])
            assert.ok(text.includes(heading), heading);
        // Every picture the manual shows is there.
        for (const [, src] of text.matchAll(/<img src="([^"]+)"/g))
            assert.ok(fs.existsSync(path.join(path.dirname(target), src)), src);
    });
});
