// The grants decide what the page of each window may call: a granted command
// runs from both windows, a command no grant names is refused in both.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { requires, waitFor } from '../lib/env.mjs';
import { withApp } from '../lib/app.mjs';

const skip = requires('app', 'webdriver', 'display');

test('both windows may call granted commands and neither may call the rest', { skip }, () =>
  withApp({}, async (app) => {
    const { browser } = app;
    const invoke = (cmd, args) => app.call(cmd, args);
    await app.ready();
    assert.deepEqual(await invoke('create_log_window'), { ok: null });
    await waitFor(() => app.log().includes('Page loaded in window: logs'), { timeout: 20000, what: 'log window page loaded' });
    const handles = await app.windows(2);

    const seen = [];
    for (const handle of handles) {
      await browser.switchToWindow(handle);
      await app.ready();
      const label = await browser.execute(() => window.__KORBI__.label);
      seen.push(label);
      assert.deepEqual(await invoke('plugin:os|platform'), { ok: 'linux' }, label);
      assert.deepEqual(await invoke('plugin:os|os_type'), { ok: 'linux' }, label);
      assert.deepEqual(await invoke('plugin:app|identifier'), { ok: 'com.quorv.velantor' }, label);
      // Answered by the shell, but no grant names it.
      assert.deepEqual(
        await invoke('plugin:os|hostname'),
        { err: 'Command plugin:os|hostname not allowed: no permission grants it' },
        label,
      );
      // Only the exact key counts.
      assert.deepEqual(
        await invoke('plugin:os|Platform'),
        { err: 'Command plugin:os|Platform not allowed: no permission grants it' },
        label,
      );
    }
    assert.deepEqual(seen.sort(), ['logs', 'main']);
  }));
