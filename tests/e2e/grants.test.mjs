// The grants decide what the page of each window may call: a granted command
// runs from both windows, a command no grant names is refused in both.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { existsSync } from 'node:fs';
import { makeAppDir, startApp, readLog, eventually, cleanup, appBinary } from './lib.mjs';

const skip = !existsSync(appBinary) && 'no build';

const invoke = (browser, cmd, args = {}) =>
  browser.executeAsync((c, a, done) => {
    window.__KORBI__.invoke(c, a).then((v) => done({ ok: v }), (e) => done({ err: e }));
  }, cmd, args);

test('both windows may call granted commands and neither may call the rest', { skip }, async () => {
  const dir = makeAppDir();
  const { browser, close } = await startApp(dir);
  try {
    await browser.waitUntil(() => browser.execute(() => !!window.__KORBI__ && document.readyState === 'complete'), {
      timeout: 20000,
    });
    assert.deepEqual(await invoke(browser, 'create_log_window'), { ok: null });
    await eventually(() => readLog(dir).includes('Page loaded in window: logs'), 20000, 'log window page loaded');
    const handles = await eventually(async () => {
      const h = await browser.getWindowHandles();
      return h.length === 2 && h;
    }, 20000, 'two windows');

    const seen = [];
    for (const handle of handles) {
      await browser.switchToWindow(handle);
      await browser.waitUntil(() => browser.execute(() => !!window.__KORBI__ && document.readyState === 'complete'), {
        timeout: 20000,
      });
      const label = await browser.execute(() => window.__KORBI__.label);
      seen.push(label);
      assert.deepEqual(await invoke(browser, 'plugin:os|platform'), { ok: 'linux' }, label);
      assert.deepEqual(await invoke(browser, 'plugin:os|os_type'), { ok: 'linux' }, label);
      assert.deepEqual(await invoke(browser, 'plugin:app|identifier'), { ok: 'com.quorv.velantor' }, label);
      // Answered by the shell, but no grant names it.
      assert.deepEqual(
        await invoke(browser, 'plugin:os|hostname'),
        { err: 'Command plugin:os|hostname not allowed: no permission grants it' },
        label,
      );
      // Only the exact key counts.
      assert.deepEqual(
        await invoke(browser, 'plugin:os|Platform'),
        { err: 'Command plugin:os|Platform not allowed: no permission grants it' },
        label,
      );
    }
    assert.deepEqual(seen.sort(), ['logs', 'main']);
  } finally {
    await close();
    cleanup(dir);
  }
});
