// scripts/run.sh's choice of the simulated device's profile, through
// --print-profile (which stops before the set-up and the build): a file,
// from the caller's folder or the repository root, or a profile of
// tools/devsim/profiles/ by its bare name.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { repo } from '../lib/env.mjs';

const script = path.join(repo, 'scripts', 'run.sh');
const profiles = path.join(repo, 'tools', 'devsim', 'profiles');

function run(args, cwd = repo) {
  const r = spawnSync('bash', [script, ...args], { cwd, encoding: 'utf8', timeout: 30_000 });
  return { status: r.status, out: r.stdout.trim(), err: r.stderr };
}

test('a profile is found by its bare name, by a path from the caller, or by default', () => {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'velantor-run-profile-'));
  try {
    const own = path.join(dir, 'mine.json');
    fs.writeFileSync(own, '{}');
    const cases = [
      ['a bare name', ['--device', 'kx7y2227.json'], repo, path.join(profiles, 'kx7y2227.json')],
      ['a bare name without ".json"', ['--device', 'kx7y2227'], repo, path.join(profiles, 'kx7y2227.json')],
      ['a bare name from another folder', ['--device', 'kz742227.json'], dir, path.join(profiles, 'kz742227.json')],
      ['a path from the root', ['--device', 'tools/devsim/profiles/ky7m2227.json'], repo, path.join(profiles, 'ky7m2227.json')],
      ['a path from the caller', ['--device', 'profiles/ky7m2227.json'], path.join(repo, 'tools', 'devsim'), path.join(profiles, 'ky7m2227.json')],
      ['a file of the caller', ['--device', 'mine.json'], dir, own],
      ['an absolute path', ['--device', own], repo, own],
      ['the default', ['--device'], dir, path.join(profiles, 'kx7d2227.json')],
    ];
    for (const [name, args, cwd, expected] of cases) {
      const r = run([...args, '--print-profile'], cwd);
      assert.equal(r.status, 0, `${name}: ${r.err}`);
      assert.equal(path.normalize(r.out), expected, name);
    }
  } finally {
    fs.rmSync(dir, { recursive: true, force: true });
  }
});

test('a name that is no profile stops at once and lists the profiles there are', () => {
  for (const name of ['nope.json', 'tools/devsim/profiles/nope.json', 'other/kx7y2227.json']) {
    const r = run(['--device', name, '--print-profile']);
    assert.equal(r.status, 1, name);
    assert.equal(r.out, '', name);
    assert.match(r.err, new RegExp(`^run: no device profile ${name.replace(/[.]/g, '\\.')}: neither a file nor a profile of tools/devsim/profiles/`), name);
    assert.match(r.err, /^ {2}kx7y2227\.json$/m, name);
  }
  const alone = run(['--print-profile']);
  assert.equal(alone.status, 1);
  assert.match(alone.err, /--print-profile goes with --device/);
});
