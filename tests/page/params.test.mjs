// The page's description of the sound parameters against the program's own table, row by row.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import path from 'node:path';
import { pathToFileURL } from 'node:url';
import { haveTools, env, CoreHost } from './harness.mjs';

const typeNames = ['continuous', 'toggle', 'list'];

test('every parameter row of the page matches the program', async (t) => {
    if (!haveTools(t, { browser: false })) return;
    const host = new CoreHost(['--params']);
    let table;
    try {
        table = (await host.next((o) => o.t === 'params', 'parameter table')).rows;
    } finally {
        await host.close();
    }
    const { params, paramByKey } = await import(pathToFileURL(path.join(env.pageDir, 'js/params.js')).href);
    assert.equal(params.length, table.length, 'row count');
    table.forEach((row, i) => {
        const p = params[i];
        const expected = {
            key: row.key,
            label: row.label,
            module: row.group,
            cc: row.cc,
            type: typeNames[row.type],
            dest: row.deviceParam,
            defaultValue: row.defaultValue,
            lfo: row.lfo,
            labels: row.listLabels,
        };
        const actual = { ...p, labels: [...p.labels] };
        assert.deepEqual(actual, expected, `row ${i} (${row.key})`);
    });
    assert.equal(paramByKey.size, table.length, 'keys are distinct');
});
