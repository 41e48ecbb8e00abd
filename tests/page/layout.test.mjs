// The editor at the window sizes it must fit, reachable by keyboard and named for screen readers.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { haveTools, connectedSession, waitUntil } from './harness.mjs';

// Every control the page draws, with what a screen reader would call it; unnamed ones are faults.
function unnamedControls() {
    const named = (el) => {
        if (el.getAttribute('aria-label')?.trim()) return true;
        const by = el.getAttribute('aria-labelledby');
        if (by && by.split(/\s+/).some((id) => document.getElementById(id)?.textContent.trim())) return true;
        if (el.labels && [...el.labels].some((l) => l.textContent.trim())) return true;
        if (el.closest('label')?.textContent.trim()) return true;
        return el.textContent.trim() !== '' || !!el.getAttribute('title');
    };
    const controls = document.querySelectorAll('button, select, input, [role="slider"], [role="switch"], [role="radio"], [role="tab"]');
    return [...controls].filter((el) => !named(el)).map((el) => el.outerHTML.slice(0, 120));
}

const sizes = [
    { width: 1340, height: 900 },
    { width: 900, height: 500 },
    { width: 4096, height: 4096 },
];

for (const viewport of sizes) {
    test(`the editor fits ${viewport.width}x${viewport.height}`, async (t) => {
        if (!haveTools(t)) return;
        const s = await connectedSession({ viewport });
        try {
            const page = s.page;
            await page.getByRole('slider', { name: 'Wave', exact: true }).waitFor();
            const name = `${viewport.width}x${viewport.height}`;
            if (viewport.width < 4096) {
                await s.screenshot(`editor-${name}`);
                await page.locator('#matrix-title').scrollIntoViewIfNeeded();
                await s.screenshot(`matrix-${name}`);
                await page.locator('#voice-keys-title').scrollIntoViewIfNeeded();
                await s.screenshot(`settings-${name}`);
            }
            const overflow = await page.evaluate(() => {
                const wide = [];
                const scrollers = [...document.querySelectorAll('*')].filter((el) => ['auto', 'scroll'].includes(getComputedStyle(el).overflowX));
                for (const el of [document.scrollingElement, ...scrollers])
                    if (el && el.scrollWidth > el.clientWidth + 1) wide.push(`${el.className || el.tagName} ${el.scrollWidth}>${el.clientWidth}`);
                return wide;
            });
            assert.deepEqual(overflow, [], 'nothing scrolls sideways');
            // All six module panels and the four main areas are on the page and not squeezed away.
            const panels = await page.locator('.module').evaluateAll((els) => els.map((e) => e.getBoundingClientRect().width));
            assert.equal(panels.length, 6);
            for (const w of panels) assert.ok(w >= 200, `a module panel is ${w}px wide`);
            assert.deepEqual(await page.evaluate(unnamedControls), [], 'every control has a name');
            // A short window asks once to grow towards the usual editor height; others do not ask.
            if (viewport.height === 500) {
                await waitUntil(() => s.fitHeights.length > 0, 'a height request');
                assert.deepEqual(s.fitHeights, [900]);
            } else {
                assert.deepEqual(s.fitHeights, []);
            }
        } finally {
            await s.close();
        }
    });
}

test('the controls are reached with Tab and show where the focus is', async (t) => {
    if (!haveTools(t)) return;
    const s = await connectedSession();
    try {
        const page = s.page;
        const reached = new Set();
        await page.locator('body').click({ position: { x: 600, y: 5 } });
        for (let i = 0; i < 80; ++i) {
            await page.keyboard.press('Tab');
            const info = await page.evaluate(() => {
                const el = document.activeElement;
                const style = getComputedStyle(el);
                return { role: el.getAttribute('role') || el.tagName.toLowerCase(), outline: style.outlineStyle, key: el.dataset.key || '' };
            });
            reached.add(info.role);
            if (info.role === 'slider') assert.notEqual(info.outline, 'none', `a focused knob (${info.key}) shows its focus`);
        }
        for (const role of ['tab', 'button', 'slider', 'switch']) assert.ok(reached.has(role), `Tab reaches a ${role}: ${[...reached]}`);
        // A focused knob is turned by the arrow keys and announces its new value as text.
        const k = page.getByRole('slider', { name: 'Decay', exact: true });
        await k.focus();
        const before = Number(await k.getAttribute('aria-valuenow'));
        await page.keyboard.press('ArrowUp');
        await waitUntil(async () => Number(await k.getAttribute('aria-valuenow')) === before + 1, 'Decay one step up');
        assert.equal(await k.getAttribute('aria-valuetext'), String(before + 1));
    } finally {
        await s.close();
    }
});
