// The end-to-end helper keeps its promise: whatever the test does, every
// process it started, and every process the application started, is ended
// before its folder is removed (or kept, when asked to).
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import fs from 'node:fs';
import readline from 'node:readline';
import { childEnv, requires } from './env.mjs';
import { withApp } from './app.mjs';
import { alive, processTree, track } from './processes.mjs';

const skip = requires('app', 'devsim', 'webdriver', 'display');

/** PIDs of the processes whose environment holds `entry` ("NAME=value"). */
function withEntry(entry) {
  const found = [];
  for (const name of fs.readdirSync('/proc')) {
    if (!/^\d+$/.test(name)) continue;
    try {
      if (fs.readFileSync(`/proc/${name}/environ`, 'utf8').split('\0').includes(entry) && alive(Number(name))) found.push(Number(name));
    } catch {
      /* another user's, or gone */
    }
  }
  return found;
}

test('a failing test still ends the application, its driver and its device, and removes its folder', { skip }, async () => {
  let seen;
  await assert.rejects(
    withApp({ devsim: [], keep: false }, async (app) => {
      await app.ready();
      seen = { app: app.pids(), driver: app.driver.pid, devsim: app.devsim.child.pid, dir: app.dir };
      throw new Error('the test failed');
    }),
    /the test failed/,
  );
  assert.ok(seen.app.length >= 1, 'the application was found by its executable');
  for (const pid of [...seen.app, seen.driver, seen.devsim]) assert.equal(alive(pid), false, `process ${pid} still runs`);
  assert.equal(fs.existsSync(seen.dir), false);
});

for (const keep of [false, true]) {
  test(`what the application started is ended before its folder is ${keep ? 'kept' : 'removed'}, orphans writing into it included`, { skip }, async () => {
    let seen;
    await withApp({ keep }, async (app) => {
      await app.ready();
      const [host] = app.pids();
      // A process that outlives the host and goes on writing into the
      // folder, as WebKit's storage does after the host is killed: orphaned
      // at once (its shell ends), with the folder's environment.
      const shell = spawn('sh', ['-c', `(while :; do date >> "${app.dir}/data/straggler"; sleep 0.02; done) >/dev/null 2>&1 & echo $!`], {
        env: childEnv(app.env),
        stdio: ['ignore', 'pipe', 'ignore'],
      });
      const writer = Number(await new Promise((resolve) => readline.createInterface({ input: shell.stdout }).once('line', resolve)));
      track(writer);
      assert.ok(alive(writer));
      seen = {
        dir: app.dir,
        writer,
        // The web and network processes, and whatever the application had
        // started for its session (a bus, accessibility services).
        started: [...new Set([...processTree(host), ...withEntry(`XDG_DATA_HOME=${app.dir}/data`)])],
      };
    });
    assert.ok(seen.started.length >= 3, `the host and its web processes: ${seen.started}`);
    for (const pid of [...seen.started, seen.writer]) assert.equal(alive(pid), false, `process ${pid} still runs`);
    assert.equal(fs.existsSync(seen.dir), keep);
    if (keep) {
      const size = fs.statSync(`${seen.dir}/data/straggler`).size;
      assert.ok(size > 0);
      fs.rmSync(seen.dir, { recursive: true, force: true });
    }
  });
}
