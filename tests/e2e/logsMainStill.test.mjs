// The device log when the main window's page stands still (its web process
// stopped, as a page in an endless loop is) while the log window holds the
// log: a termination signal and the window manager's close of the main
// window end the application, the log window writing its log; the window
// manager's close of the log window makes it write its log and go. Then the
// main page goes on just as the log window writes and closes, while the
// device sends a numbered line every 300 ms: every line the application
// captured is in a file, once.
//
// These wait on the application's own limits (15 s for a page asked to end
// it, 10 s for a close, 4 s for the main page to take the log back), so they
// have a file of their own.
// lane seconds: 60
import { describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { requires, waitFor } from '../lib/env.mjs';
import { untilDevice } from '../lib/link.mjs';
import { closeLikeWindowManager, webProcesses } from '../lib/windows.mjs';
import { PROFILE, WAIT, LIMITS, entriesOf, deviceLogs, namedAfter, logged, ended, goOn, logWindowHolding } from '../lib/deviceLog.mjs';

const skip = requires('app', 'webdriver', 'display', 'devsim', 'python3');

describe('the main page stands still while the log window holds the log', { skip }, () => {
  const cases = [
    ['SIGTERM', (app) => process.kill(app.pids()[0], 'SIGTERM'), [/The page asked did not end the application within 15000 ms of SIGTERM/, /Asking the page of window logs to end the application/]],
    ['the window manager closes the main window', (app) => closeLikeWindowManager(app, 'Velantor'), [/Close request of window main was not answered in time/]],
  ];
  for (const [end, doEnd, said] of cases) {
    test(`${end}: the log window writes its log`, async (t) => {
      const { app, pages, marker } = await logWindowHolding('still-main');
      t.after(async () => {
        goOn(pages.main);
        await app.close();
      });
      process.kill(pages.main, 'SIGSTOP');
      doEnd(app);
      await waitFor(() => app.pids().length === 0, LIMITS);
      const log = app.log();
      for (const line of said) assert.match(log, line, app.logTail());
      const files = deviceLogs(app);
      const text = Object.values(files).find((x) => x.includes(`--> ${logged(marker.slice(1, -1))}`));
      assert.ok(text, `logs/device: ${JSON.stringify(Object.keys(files))}\n${app.logTail()}`);
      namedAfter(files, 'V2', '860000000000042');
    });
  }

  test('the window manager closes the log window: it writes its log and goes; once the main page goes on, nothing is lost or written twice', async (t) => {
    const { app, main, pages, marker } = await logWindowHolding('still-closed');
    t.after(async () => {
      goOn(pages.main);
      await app.close();
    });
    const entry = `--> ${logged(marker.slice(1, -1))}`;
    const holding = () => Object.values(deviceLogs(app)).filter((x) => x.includes(entry));
    process.kill(pages.main, 'SIGSTOP');
    closeLikeWindowManager(app, 'Velantor Logger');
    // Written while the main page still stands still, and the log window gone.
    await waitFor(() => holding().length === 1 && !webProcesses(app).includes(pages.logs), { ...WAIT, what: 'the log window\'s log written and the window gone' });
    const resumed = Date.now();
    const mark = app.devsim.transcript().length;
    goOn(pages.main);
    await app.browser.switchToWindow(main);
    // The main page records what comes from now on: its refresh talks to the device again.
    await untilDevice(app, () => app.devsim.transcript().length > mark + 2, { ...WAIT, what: 'the main page talking to the device again' });
    closeLikeWindowManager(app, 'Velantor');
    await ended(app);
    const files = deviceLogs(app);
    namedAfter(files, 'V2', '860000000000042');
    const all = Object.values(files).join('');
    assert.equal(all.split(entry).length - 1, 1, `the marker once in ${JSON.stringify(Object.keys(files))}`);
    const later = Object.values(files).flatMap(entriesOf).filter((e) => e.time >= resumed - 1000);
    assert.ok(later.some((e) => e.kind === 'read'), `entries after the main page went on:\n${app.logTail()}`);
  });

  test('the main page goes on just as the log window, closed, writes its log and goes: every numbered line from the first written to the last is there, once', async (t) => {
    // The device writes "line N" every 300 ms (and before each answer).
    const devsim = { profile: PROFILE, args: ['--time-limit', '300', '--log-text', 'line {n}\r\n', '--log-every', '300'] };
    const { app, main, pages } = await logWindowHolding('still-numbered', { devsim });
    t.after(async () => {
      goOn(pages.main);
      await app.close();
    });
    process.kill(pages.main, 'SIGSTOP');
    closeLikeWindowManager(app, 'Velantor Logger');
    // The log window waits 4 s for the main page to take its log back, then
    // writes it and closes: the main page goes on just before that ends,
    // when the lines it got while it stood still were lost.
    await new Promise((go) => setTimeout(go, 3950));
    goOn(pages.main);
    const resumed = Date.now();
    await waitFor(() => !webProcesses(app).includes(pages.logs), { ...WAIT, what: 'the log window gone' });
    await app.browser.switchToWindow(main);
    const mark = app.devsim.transcript().length;
    await untilDevice(app, () => app.devsim.transcript().length > mark + 4, { ...WAIT, what: 'the main page talking to the device again' });
    closeLikeWindowManager(app, 'Velantor');
    await ended(app);
    const files = deviceLogs(app);
    namedAfter(files, 'V2', '860000000000042');
    // A line may come in two reads, or several in one: the text the device
    // sent, in the order it was seen, holds the numbers.
    const read = Object.values(files)
      .flatMap(entriesOf)
      .filter((e) => e.kind === 'read')
      .sort((a, b) => a.time - b.time);
    const numbers = [...read.map((e) => e.text).join('').matchAll(/line (\d+)\r?\n/g)].map((m) => Number(m[1]));
    const sorted = [...numbers].sort((a, b) => a - b);
    const missing = [];
    for (let n = sorted[0]; n <= sorted.at(-1); n += 1) if (!sorted.includes(n)) missing.push(n);
    const twice = sorted.filter((n, i) => sorted[i - 1] === n);
    const perFile = Object.entries(files).map(([name, text]) => `${name}: ${[...text.matchAll(/line (\d+)\r?\n/g)].map((m) => m[1]).join(' ')}`);
    const seen = `numbered lines written (${read.length} reads):\n${perFile.join('\n')}\n${app.logTail()}`;
    assert.deepEqual({ missing, twice }, { missing: [], twice: [] }, seen);
    assert.ok(sorted.length > 20, seen);
    // Lines from before the main page stood still to after it went on.
    assert.ok(read.some((e) => e.time >= resumed + 1000), `entries after the main page went on:\n${app.logTail()}`);
  });
});
