// A termination signal at each moment of the start ends the application as a
// close would at that moment: before a page listens for the end nothing is
// held, and it ends at once; once the main page listens, the page ends it.
// Neither waits for the time limit the shell gives the pages. The copies are
// started directly (no WebDriver session), as from a terminal; the signal
// goes to the application alone, or to its whole process group as Ctrl+C in
// that terminal does.
//
// Then a signal sent as the application restarts: it ends the application
// (where it stands, or the copy it restarts into at once), never after the
// time limit; and a restart asked for while the page ends the application
// after a signal does not carry it on. Last, a shutdown that does not end
// after the main loop (held there by a test-only setting, as a service whose
// thread never ends would hold it): another signal still ends the process
// where it stands.
// lane seconds: 12
import { afterEach, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { requires, waitFor } from '../lib/env.mjs';
import { App, withApp } from '../lib/app.mjs';
import { standingStill, webProcesses } from '../lib/windows.mjs';

const skip = requires('app', 'display');
const skipSession = requires('app', 'display', 'webdriver');

const LOADED = 'Page loaded in window: main';
// Far more than the pages' time limit: a copy that waited for it still ends
// within this, and its log says so.
const END_WAIT_MS = 40_000;

const delay = (ms) => new Promise((r) => setTimeout(r, ms));
// What `ended` gives, or 'still running' after `ms` (a timer that keeps nothing waiting).
const endedWithin = (child, ms) => Promise.race([child.ended, new Promise((r) => setTimeout(r, ms, 'still running').unref())]);

describe('a termination signal at any moment of the start', { skip }, () => {
  // The moments: as the application log begins (nothing listens yet: the
  // shell ends it at once), as the main page has loaded and just after (the
  // page may or may not listen yet: either ends it at once), and once the
  // page scans the ports (it listens: it ends the application itself).
  const NOBODY = 'No page listens for the end after';
  const PAGE = 'Asking the page of window main to end the application';
  const moments = [
    { name: 'SIGTERM as the application log begins', signal: 'SIGTERM', at: 'Logger attached', ends: [NOBODY] },
    { name: 'SIGTERM as the main page has loaded', signal: 'SIGTERM', at: LOADED, ends: [NOBODY, PAGE] },
    { name: 'SIGINT to the whole process group as the main page has loaded (Ctrl+C)', signal: 'SIGINT', at: LOADED, group: true, ends: [NOBODY, PAGE] },
    { name: 'SIGHUP 0.1 s after the main page has loaded', signal: 'SIGHUP', at: LOADED, after: 100, ends: [NOBODY, PAGE] },
    { name: 'SIGTERM once the page scans the ports', signal: 'SIGTERM', at: 'Scan progress', ends: [PAGE] },
  ];
  for (const m of moments) {
    test(`${m.name}: it ends as a close would, without the pages' time limit`, (t) =>
      withApp({ webdriver: false, detached: !!m.group, config: { locale: 'en' } }, async (app) => {
        const child = app.process;
        await waitFor(() => app.log().includes(m.at), { timeout: 30_000, every: 5, what: `"${m.at}" in the application log` });
        if (m.after) await delay(m.after);
        const sent = Date.now();
        process.kill(m.group ? -child.pid : child.pid, m.signal);
        const code = await endedWithin(child, END_WAIT_MS);
        t.diagnostic(`ended ${Date.now() - sent} ms after ${m.signal}`);
        const log = app.log();
        assert.equal(code, 0, `${code}\n${app.logTail()}`);
        assert.ok(log.includes(`Received ${m.signal}`), app.logTail());
        assert.ok(!/did not end the application within/.test(log), app.logTail());
        const how = m.ends.filter((line) => log.includes(line));
        assert.equal(how.length, 1, `ended by one of ${JSON.stringify(m.ends)}\n${app.logTail()}`);
      }));
  }
});

describe('a shutdown held after the main loop', { skip }, () => {
  test('another termination signal ends the process where it stands', () =>
    withApp({ webdriver: false, args: ['--automation'], env: { VELANTOR_TEST_HOLD_AT_EXIT: '1' }, config: { locale: 'en' } }, async (app) => {
      const child = app.process;
      await waitFor(() => app.log().includes(LOADED), { timeout: 30_000, every: 20, what: 'the main page loaded' });
      process.kill(child.pid, 'SIGTERM');
      await waitFor(() => app.log().includes('The end is held for a test'), { timeout: 30_000, every: 20, what: `the end held\n${app.logTail()}` });
      process.kill(child.pid, 'SIGTERM');
      const how = await endedWithin(child, END_WAIT_MS);
      assert.equal(how, 'SIGTERM', app.logTail());
    }));
});

describe('a termination signal as the application restarts', { skip: skipSession }, () => {
  let app;
  afterEach(async () => {
    await app?.close();
    app = null;
  });

  test('it ends the application without the time limit, whether it comes before or after the new start', async (t) => {
    app = await App.start({ config: { locale: 'en' } });
    await app.ready();
    const [pid] = app.pids();
    // No answer comes: the process restarts first, and the session's link
    // with it ends as it does.
    await app.browser.execute(() => void window.__KORBI__.invoke('plugin:process|restart')).catch(() => undefined);
    const sent = Date.now();
    process.kill(pid, 'SIGTERM');
    await waitFor(() => app.pids().length === 0, { timeout: END_WAIT_MS, every: 10, what: `the application ended\n${app.logTail()}` });
    t.diagnostic(`ended ${Date.now() - sent} ms after SIGTERM`);
    assert.ok(!/did not end the application within/.test(app.log()), app.logTail());
  });

  test('a restart asked for while the page ends the application does not carry it on', async () => {
    app = await App.start({ config: { locale: 'en' } });
    await app.ready();
    const main = await app.browser.getWindowHandle();
    const pages = webProcesses(app);
    assert.equal(pages.length, 1, `one web process before the log window: ${pages}`);
    assert.deepEqual(await app.call('create_log_window'), { ok: null });
    const logs = (await app.windows(2)).find((h) => h !== main);
    await app.browser.switchToWindow(logs);
    await app.ready();
    const [pid] = app.pids();
    // The main page takes its time to end the application: it stands still
    // meanwhile, and the log window asks for a restart.
    await standingStill(pages[0], async () => {
      process.kill(pid, 'SIGTERM');
      await waitFor(() => app.log().includes('Asking the page of window main to end the application'), { timeout: 30_000, every: 20, what: 'the main page asked' });
      await app.browser.execute(() => void window.__KORBI__.invoke('plugin:process|restart')).catch(() => undefined);
      await waitFor(() => app.pids().length === 0, { timeout: END_WAIT_MS, every: 20, what: `the application ended\n${app.logTail()}` });
    });
    assert.match(app.log(), /A restart was asked for after SIGTERM: the application ends instead/);
  });
});
