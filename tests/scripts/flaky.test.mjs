// scripts/flaky.sh ends its busy loops at the end of the hunt, and signals
// only those still running: a loop something else ended may have given its
// id to another process by then. Every bash started here reads a file
// (BASH_ENV) that notes the busy loops' ids and records each `kill` of
// flaky.sh; the hunted file ends one of the loops itself.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { repo } from '../lib/env.mjs';

const LOOP = 'while :; do :; done';

test('the hunt ends the busy loops that still run, and signals no other id', () => {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'velantor-flaky-'));
  try {
    const loaders = path.join(dir, 'loaders');
    const kills = path.join(dir, 'kills');
    const ended = path.join(dir, 'ended');
    fs.writeFileSync(
      path.join(dir, 'env.sh'),
      `[ "\${BASH_EXECUTION_STRING:-}" = '${LOOP}' ] && echo $$ >>${loaders}
kill() { echo "$*" >>${kills}; builtin kill "$@"; }\n`,
    );
    // Ends the first busy loop and waits until flaky.sh has reaped it.
    const hunted = path.join(dir, 'ends-a-loop.test.mjs');
    fs.writeFileSync(
      hunted,
      `import { test } from 'node:test';
import fs from 'node:fs';
test('a busy loop ends', async () => {
  const pid = Number(fs.readFileSync(${JSON.stringify(loaders)}, 'utf8').split('\\n')[0]);
  process.kill(pid, 'SIGKILL');
  fs.writeFileSync(${JSON.stringify(ended)}, String(pid));
  while (fs.existsSync('/proc/' + pid)) await new Promise((r) => setTimeout(r, 20));
});\n`,
    );
    // (Without this runner's word to its child processes, the hunted file
    // would be taken for a part of this run and not run.)
    const { NODE_TEST_CONTEXT, ...env } = process.env;
    const r = spawnSync('bash', [path.join(repo, 'scripts', 'flaky.sh'), '--runs', '1', '--load', '2', '--logs', path.join(dir, 'logs'), hunted], {
      encoding: 'utf8',
      timeout: 30_000,
      env: { ...env, BASH_ENV: path.join(dir, 'env.sh') },
    });
    assert.equal(r.status, 0, r.stdout + r.stderr);
    const loops = fs.readFileSync(loaders, 'utf8').trim().split('\n');
    assert.equal(loops.length, 2, loops.join(' '));
    const gone = fs.readFileSync(ended, 'utf8');
    const running = loops.find((pid) => pid !== gone);
    // The loop still running is ended (it leads no group of its own, so the
    // group's signal fails and its own follows); the ended one never signalled.
    assert.deepEqual(fs.readFileSync(kills, 'utf8').trim().split('\n'), [`-- -${running}`, running]);
    assert.ok(!fs.existsSync(`/proc/${running}`), `busy loop ${running} left running`);
  } finally {
    // A busy loop the hunt left behind (its command checked first).
    const noted = fs.existsSync(path.join(dir, 'loaders')) ? fs.readFileSync(path.join(dir, 'loaders'), 'utf8').trim().split('\n') : [];
    for (const pid of noted.filter(Boolean)) {
      try {
        if (fs.readFileSync(`/proc/${pid}/cmdline`, 'utf8').includes(LOOP)) process.kill(Number(pid), 'SIGKILL');
      } catch {
        // ended
      }
    }
    fs.rmSync(dir, { recursive: true, force: true });
  }
});
