import { test } from 'node:test';
import assert from 'node:assert/strict';
import { existsSync, readdirSync } from 'node:fs';
import { spawnSync } from 'node:child_process';
import path from 'node:path';
import { makeAppDir, startApp, readLog, eventually, cleanup, appBinary } from './lib.mjs';

const LINE = /^\[\d{4}-\d{2}-\d{2}\]\[\d{2}:\d{2}:\d{2}\]\[(ERROR|WARN|INFO|DEBUG|TRACE)\]\[[^\]]+\] /;

test('the application starts, shows its page and logs its start-up', { skip: !existsSync(appBinary) && 'no build' }, async () => {
  const dir = makeAppDir();
  const { browser, close } = await startApp(dir);
  try {
    const heading = await browser.$('h1');
    await heading.waitForExist({ timeout: 20000 });
    assert.match(await heading.getText(), /Velantor/);

    // A page command answered by the native side: the executable's path.
    const exe = await browser.$('#exe-path');
    const text = await eventually(async () => (await exe.getText()).trim(), 20000, 'exe path shown');
    assert.equal(text, path.join(dir, 'velantor'));

    const log = readLog(dir);
    const lines = log.trim().split('\n');
    assert.ok(lines.length > 5, log);
    for (const l of lines) assert.match(l, LINE);
    assert.match(log, /\[INFO\]\[app\] Log setup completed successfully/);
    assert.match(log, /\[INFO\]\[app\] Window 'main' created successfully/);
    assert.match(log, /\[INFO\]\[app\] Page loaded in window: main/);
    assert.ok(existsSync(path.join(dir, 'logs', 'device')));
    assert.deepEqual(readdirSync(path.join(dir, 'logs', 'velantor')), ['Velantor.log']);
  } finally {
    await close();
    cleanup(dir);
  }
});

test('the log window opens on request and is shown again on a second request', { skip: !existsSync(appBinary) && 'no build' }, async () => {
  const dir = makeAppDir();
  const { browser, close } = await startApp(dir);
  try {
    await (await browser.$('h1')).waitForExist({ timeout: 20000 });
    const call = (cmd, args = {}) =>
      browser.executeAsync((c, a, done) => {
        window.__KORBI__.invoke(c, a).then((v) => done({ ok: v }), (e) => done({ err: String(e) }));
      }, cmd, args);
    assert.deepEqual(await call('create_log_window'), { ok: null });
    await eventually(() => readLog(dir).includes('Page loaded in window: logs'), 20000, 'log window page loaded');
    assert.deepEqual(await call('create_log_window'), { ok: null });
    const log = readLog(dir);
    assert.match(log, /Window 'logs' created successfully/);
    assert.match(log, /Window 'logs' already exists, showing and focusing/);
    assert.equal(log.split("Window 'logs' created successfully").length - 1, 1);
    // An unknown command is refused with the shell's text.
    assert.deepEqual(await call('Create_log_window'), { err: 'Command Create_log_window not found' });
  } finally {
    await close();
    cleanup(dir);
  }
});

test('exit while window commands are in flight ends the process', { skip: !existsSync(appBinary) && 'no build' }, async () => {
  const dir = makeAppDir();
  const { browser, close } = await startApp(dir);
  try {
    await (await browser.$('h1')).waitForExist({ timeout: 20000 });
    // Fire many window queries without waiting, then end the process.
    await browser.execute(() => {
      const ask = () => window.__KORBI__.invoke('plugin:window|is_maximized').catch(() => {});
      for (let i = 0; i < 500; i++) ask();
      window.__KORBI__.invoke('plugin:process|exit', { code: 0 }).catch(() => {});
      for (let i = 0; i < 500; i++) ask();
    });
    const running = () => spawnSync('pgrep', ['-f', path.join(dir, 'velantor')]).status === 0;
    await eventually(() => !running(), 20000, 'process ended');
  } finally {
    await close();
    cleanup(dir);
  }
});
