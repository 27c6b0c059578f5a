// Start-up behaviour seen from outside: exit codes, the single running copy
// and the log level.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { existsSync } from 'node:fs';
import path from 'node:path';
import { requires, waitFor } from '../lib/env.mjs';
import { withApp } from '../lib/app.mjs';

const skip = requires('app', 'webdriver', 'display');

test('without a display the application ends with 1 and writes no log', { skip }, () =>
  withApp({ launch: false }, async (app) => {
    const child = app.spawn([], { env: { DISPLAY: undefined, WAYLAND_DISPLAY: undefined } });
    assert.equal(await child.ended, 1);
    assert.equal(existsSync(path.join(app.dir, 'logs')), false);
  }));

test('a second copy hands its command line to the first and ends with 0', { skip }, () =>
  withApp({ webdriver: false }, async (app) => {
    await waitFor(() => app.log().includes('Application setup completed successfully'), { timeout: 20000, what: 'first copy set up' });
    const second = app.spawn(['--open', 'a "quoted" arg']);
    assert.equal(await second.ended, 0);
    const expected = `Another instance detected. Args: ["${app.exe}", "--open", "a \\"quoted\\" arg"], CWD: ${app.dir}`;
    await waitFor(() => app.log().includes(expected), { timeout: 30_000, what: 'hand-over logged' });
    await waitFor(() => app.log().includes('Window focused successfully'), { timeout: 30_000, what: 'window focused' });
  }));

test('logLevel 1 keeps only errors in the log file', { skip }, () =>
  withApp({ config: { logLevel: 1 } }, async (app) => {
    await app.ready();
    // The page logs at every level; only its error may reach the file.
    for (const [level, text] of [[1, 'trace'], [2, 'debug'], [3, 'info'], [4, 'warn'], [5, 'error']]) {
      assert.deepEqual(await app.call('plugin:log|log', { level, message: `level check: ${text}` }), { ok: null });
    }
    await waitFor(() => app.log().includes('level check: error'), { timeout: 30_000, what: 'the error line in the log' });
    const lines = app.logLines();
    assert.ok(lines.some((l) => /\]\[ERROR\]\[webview\] level check: error$/.test(l)), app.log());
    for (const line of lines) assert.match(line, /\]\[ERROR\]\[/);
    assert.doesNotMatch(app.log(), /level check: (trace|debug|info|warn)/);
  }));
