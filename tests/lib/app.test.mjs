// The end-to-end helper keeps its promise: whatever the test does, every
// process it started is ended and its folder removed.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { existsSync } from 'node:fs';
import { requires } from './env.mjs';
import { withApp } from './app.mjs';
import { alive } from './processes.mjs';

const skip = requires('app', 'devsim', 'webdriver', 'display');

test('a failing test still ends the application, its driver and its device, and removes its folder', { skip }, async () => {
  let seen;
  await assert.rejects(
    withApp({ devsim: [] }, async (app) => {
      await app.ready();
      seen = { app: app.pids(), driver: app.driver.pid, devsim: app.devsim.child.pid, dir: app.dir };
      throw new Error('the test failed');
    }),
    /the test failed/,
  );
  assert.ok(seen.app.length >= 1, 'the application was found by its executable');
  for (const pid of [...seen.app, seen.driver, seen.devsim]) assert.equal(alive(pid), false, `process ${pid} still runs`);
  assert.equal(existsSync(seen.dir), false);
});
