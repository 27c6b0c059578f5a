// The device log when the log window's page stands still (its web process
// stopped, as a page in an endless loop is) while it holds the log: a
// termination signal or the window manager's close of the main window still
// end the application, and its log says the device log the log window held
// is lost.
//
// These wait on the application's own limits (8 s for the log window to
// write its log, 15 s for a page asked to end the application), so they have
// a file of their own.
// lane seconds: 45
import { describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { requires, waitFor } from '../lib/env.mjs';
import { closeLikeWindowManager } from '../lib/windows.mjs';
import { LIMITS, goOn, logWindowHolding } from '../lib/deviceLog.mjs';

const skip = requires('app', 'webdriver', 'display', 'devsim', 'python3');

describe('the log window\'s page stands still while it holds the log', { skip }, () => {
  const LOST = /the log window did not answer within 8000 ms: the device log it holds is not written and is lost/;
  const cases = [
    ['SIGTERM', (app) => process.kill(app.pids()[0], 'SIGTERM'), [LOST]],
    ['the window manager closes the main window', (app) => closeLikeWindowManager(app, 'Velantor'), [LOST, /The main window is closed and the pages of window logs did not end the application within 15000 ms/]],
  ];
  for (const [end, doEnd, said] of cases) {
    test(`${end}: the application ends and says the log is lost`, async (t) => {
      const { app, pages } = await logWindowHolding('still-logs');
      t.after(async () => {
        goOn(pages.logs);
        await app.close();
      });
      process.kill(pages.logs, 'SIGSTOP');
      doEnd(app);
      await waitFor(() => app.pids().length === 0, LIMITS);
      const log = app.log();
      for (const line of said) assert.match(log, line, app.logTail());
    });
  }
});
