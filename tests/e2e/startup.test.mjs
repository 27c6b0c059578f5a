// Start-up of the real application: its page, its log, the log window, and
// an exit while commands are still in flight. One session for the file,
// started with a proxy that has credentials in its address; the exit comes
// last.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { existsSync, readdirSync } from 'node:fs';
import path from 'node:path';
import { requires, waitFor } from '../lib/env.mjs';
import { App } from '../lib/app.mjs';
import { alive } from '../lib/processes.mjs';

const skip = requires('app', 'webdriver', 'display');
const LINE = /^\[\d{4}-\d{2}-\d{2}\]\[\d{2}:\d{2}:\d{2}\]\[(ERROR|WARN|INFO|DEBUG|TRACE)\]\[[^\]]+\] /;

let app;

before(async () => {
  if (skip) return;
  app = await App.start({ config: { proxy: 'http://tech:s3cret@127.0.0.1:9' } });
});

after(() => app?.close());

test('the application starts, shows its page and logs its start-up', { skip }, async () => {
  // The search page, searching, under the title bar.
  await (await app.browser.$('.search-view .connect-init')).waitForExist({ timeout: 20000 });
  assert.match(await (await app.browser.$('.title-bar .title-text')).getText(), /Velantor/);

  // A page command answered by the native side: the executable's path.
  assert.deepEqual(await app.call('get_exe_path'), { ok: app.exe });

  const log = app.log();
  const lines = app.logLines();
  assert.ok(lines.length > 5, log);
  for (const l of lines) assert.match(l, LINE);
  assert.match(log, /\[INFO\]\[app\] Log setup completed successfully/);
  assert.match(log, /\[INFO\]\[app\] Window 'main' created successfully/);
  assert.match(log, /\[INFO\]\[app\] Page loaded in window: main/);
  assert.ok(existsSync(path.join(app.dir, 'logs', 'device')));
  assert.deepEqual(readdirSync(path.join(app.dir, 'logs', 'velantor')), ['Velantor.log']);
});

test('page records show texts in quotes and objects as JSON, without secrets', { skip }, async () => {
  // The update check at start logs its options, the proxy among them, and
  // the answer: this build (no release key) does not check.
  await waitFor(() => app.log().includes('"updater info"'), { timeout: 20000, what: 'the update check logged' });
  const line = app.logLines().find((l) => l.includes('"updater info"'));
  assert.match(line, /\[INFO\]\[webview:Logger\.info\] "updater info"\{"proxy": "http:\/\/\*{6}@127\.0\.0\.1:9"\}\{"kind": "disabled", "message": "this build does not check for updates[^"]*"\}$/);
  const log = app.log();
  assert.doesNotMatch(log, /s3cret/);
  assert.doesNotMatch(log, /\[object Object\]/);
});

test('the log window opens on request and is shown again on a second request', { skip }, async () => {
  await (await app.browser.$('.search-view')).waitForExist({ timeout: 20000 });
  assert.deepEqual(await app.call('create_log_window'), { ok: null });
  await waitFor(() => app.log().includes('Page loaded in window: logs'), { timeout: 20000, what: 'log window page loaded' });
  assert.deepEqual(await app.call('create_log_window'), { ok: null });
  const log = app.log();
  assert.match(log, /Window 'logs' created successfully/);
  assert.match(log, /Window 'logs' already exists, showing and focusing/);
  assert.equal(log.split("Window 'logs' created successfully").length - 1, 1);
  // An unknown command is refused with the shell's text.
  assert.deepEqual(await app.call('Create_log_window'), { err: 'Command Create_log_window not found' });
});

test('exit while window commands are in flight ends the process', { skip }, async () => {
  await (await app.browser.$('.search-view')).waitForExist({ timeout: 20000 });
  const [pid] = app.pids();
  assert.ok(pid && alive(pid), 'the application runs before the exit');
  // Fire many window queries without waiting, then end the process (which
  // may end before the driver hears back from this script).
  await app.browser
    .execute(() => {
      const ask = () => window.__KORBI__.invoke('plugin:window|is_maximized').catch(() => {});
      for (let i = 0; i < 500; i++) ask();
      window.__KORBI__.invoke('plugin:process|exit', { code: 0 }).catch(() => {});
      for (let i = 0; i < 500; i++) ask();
    })
    .catch(() => {});
  await waitFor(() => !alive(pid), { timeout: 20000, what: `process ${pid} ended` });
});
