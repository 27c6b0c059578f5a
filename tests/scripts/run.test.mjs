// scripts/run.sh's choice of the simulated device's profile, through
// --print-profile (which stops before the set-up and the build): a file,
// from the caller's folder or the repository root, or a profile of
// tools/devsim/profiles/ by its bare name. Then how it brings an existing
// build up to date, on a copy of scripts/ with stand-ins for npm, cmake and
// the application: npm dependencies whose lockfile changed, the configure
// step and the build, each quiet unless it fails.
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

/**
 * Runs scripts/run.sh from a copy of scripts/ in a tree with a built
 * `velantor` and both npm folders installed; `changed` lists the folders
 * whose package-lock.json differs from the one last installed. `npm` and
 * `cmake` are stand-ins first on PATH that record their calls (with the
 * folder npm ran in) and print a few lines; the one named by `fails`
 * ('npm', 'configure' or 'build') prints an error and fails. Gives the exit
 * status, the output, the calls in order (the application's last), the
 * stamps afterwards and what was left in the temporary folder. With
 * `devsim` (shell text), build/ also holds a simulated device of that text,
 * the application stand-in runs for `appSeconds`, and every `kill` of
 * run.sh is recorded among the calls.
 */
function runOn({ changed = [], fails = null, args = [], devsim = null, appSeconds = 0 } = {}) {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'velantor-run-build-'));
  try {
    const root = path.join(dir, 'repo');
    const bin = path.join(dir, 'bin');
    const tmp = path.join(dir, 'tmp');
    const calls = path.join(dir, 'calls');
    const build = path.join(root, 'build');
    for (const d of [path.join(root, 'scripts'), bin, tmp, build]) fs.mkdirSync(d, { recursive: true });
    for (const f of fs.readdirSync(path.join(repo, 'scripts'))) fs.copyFileSync(path.join(repo, 'scripts', f), path.join(root, 'scripts', f));
    const npmDirs = ['page', path.join('tests', 'e2e')];
    for (const d of npmDirs) {
      fs.mkdirSync(path.join(root, d, 'node_modules'), { recursive: true });
      fs.writeFileSync(path.join(root, d, 'package-lock.json'), `{"lockfileVersion": 3, "of": "${d}", "v": 2}\n`);
      const installed = changed.includes(d) ? `{"lockfileVersion": 3, "of": "${d}", "v": 1}\n` : `{"lockfileVersion": 3, "of": "${d}", "v": 2}\n`;
      fs.writeFileSync(path.join(root, d, 'node_modules', '.velantor-lock'), installed);
    }
    const script = (file, text) => fs.writeFileSync(file, `#!/bin/bash\n${text}\n`, { mode: 0o755 });
    const failing = (step, error) => (fails === step ? `echo "${error}"; echo "${error} (on stderr)" >&2; exit 1` : 'exit 0');
    script(path.join(bin, 'npm'), `echo "npm $* in \${PWD#${root}/}" >> ${calls}\necho "added 3 packages"\n${failing('npm', 'npm error code EINTEGRITY')}`);
    script(
      path.join(bin, 'cmake'),
      `root="${root}/"; args="$*"; echo "cmake \${args//"$root"/}" >> ${calls}
if [ "$1" = --build ]; then
  echo "[1/2] Building CXX object src/main.cpp.o"
  ${failing('build', 'src/main.cpp:3:1: error: expected ; before }')}
fi
echo "-- The CXX compiler identification is GNU 12.2.0"
${failing('configure', 'CMake Error at CMakeLists.txt:9 (add_executable): Cannot find source file: gone.cpp')}`,
    );
    script(path.join(build, 'velantor'), `echo "velantor $*" >> ${calls}${appSeconds ? `\nsleep ${appSeconds}` : ''}`);
    const env = { PATH: `${bin}:${process.env.PATH}`, HOME: dir, TMPDIR: tmp, JOBS: '2' };
    if (devsim !== null) {
      script(path.join(build, 'velantor-devsim'), `echo "devsim $$" >> ${calls}\n${devsim}`);
      fs.writeFileSync(path.join(dir, 'kills.sh'), `kill() { echo "kill $*" >> ${calls}; builtin kill "$@"; }\n`);
      env.BASH_ENV = path.join(dir, 'kills.sh');
    }
    const r = spawnSync('bash', [path.join(root, 'scripts', 'run.sh'), ...args], { cwd: dir, encoding: 'utf8', timeout: 30_000, env });
    const stamps = Object.fromEntries(npmDirs.map((d) => [d, fs.readFileSync(path.join(root, d, 'node_modules', '.velantor-lock'), 'utf8').includes('"v": 2')]));
    return {
      status: r.status,
      out: r.stdout,
      err: r.stderr,
      calls: fs.existsSync(calls) ? fs.readFileSync(calls, 'utf8').trim().split('\n') : [],
      stamps,
      left: fs.readdirSync(tmp),
    };
  } finally {
    fs.rmSync(dir, { recursive: true, force: true });
  }
}

const CONFIGURE = 'cmake -S . -B build -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ -DBUILD_TESTING=ON';
const BUILD = 'cmake --build build -j2';
const NPM = 'npm ci --no-audit --no-fund';

test('an existing build is configured and built quietly, then the application started', () => {
  const r = runOn({ args: ['--', '--flag'] });
  assert.equal(r.status, 0, r.out + r.err);
  assert.deepEqual(r.calls, [CONFIGURE, BUILD, 'velantor --flag']);
  assert.match(r.out, /^run: using the build in \S*\/repo\/build \(scripts\/run\.sh --setup runs the whole set-up\)\n$/);
  assert.equal(r.err, '');
  assert.deepEqual(r.left, []);
});

test('npm dependencies whose lockfile changed since they were installed are installed again before the build', () => {
  const cases = [
    [['page'], [`${NPM} in page`]],
    [['tests/e2e'], [`${NPM} in tests/e2e`]],
    [['page', 'tests/e2e'], [`${NPM} in page`, `${NPM} in tests/e2e`]],
  ];
  for (const [changed, installs] of cases) {
    const r = runOn({ changed });
    assert.equal(r.status, 0, r.out + r.err);
    assert.deepEqual(r.calls, [...installs, CONFIGURE, BUILD, 'velantor'], changed.join(', '));
    assert.deepEqual(r.stamps, { page: true, 'tests/e2e': true }, changed.join(', '));
    for (const dir of changed) assert.match(r.out, new RegExp(`^run: installing the npm dependencies of ${dir}/ `, 'm'), dir);
    assert.doesNotMatch(r.out + r.err, /added 3 packages/);
    assert.deepEqual(r.left, []);
  }
});

test('a failed step shows its output, says which step failed and stops there', () => {
  const cases = [
    ['npm', ['page'], `${NPM} in page`, 'npm error code EINTEGRITY', 'the npm install failed (npm ci in page/)'],
    ['configure', [], CONFIGURE, 'CMake Error at CMakeLists.txt:9 (add_executable): Cannot find source file: gone.cpp', `the configure step failed (${CONFIGURE})`],
    ['build', [], BUILD, 'src/main.cpp:3:1: error: expected ; before }', `the build failed (${BUILD})`],
  ];
  for (const [fails, changed, lastCall, error, message] of cases) {
    const r = runOn({ fails, changed });
    assert.equal(r.status, 1, fails);
    assert.equal(r.calls.at(-1), lastCall, `${fails}: ${r.calls.join('; ')}`);
    // What the step wrote on both of its streams, then what failed.
    for (const line of [error, `${error} (on stderr)`]) assert.ok(r.err.includes(`${line}\n`), `${fails}: ${r.err}`);
    assert.ok(r.err.endsWith(`run: ${message}; its output is above\n`), `${fails}: ${r.err}`);
    assert.deepEqual(r.stamps, { page: fails !== 'npm', 'tests/e2e': true }, fails);
    assert.deepEqual(r.left, [], fails);
  }
});

test('the simulated device is ended with the application, and only while it runs', () => {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'velantor-run-device-'));
  try {
    const profile = path.join(dir, 'kx7d2227.json');
    fs.writeFileSync(profile, '{}');
    const cases = [
      // name, the device's text, the application's seconds, status, ended by run.sh, message
      ['a device that runs on', 'echo /dev/pts/99; exec sleep 5', 0, 0, true, null],
      // Its id may be another process's by the time the application ends.
      ['a device that ended before the application', 'echo /dev/pts/99', 1, 0, false, null],
      ['a device that does not start', 'exit 3', 0, 1, false, /^run: the simulated device did not start$/m],
    ];
    for (const [name, devsim, appSeconds, status, ended, message] of cases) {
      const r = runOn({ args: ['--device', profile], devsim, appSeconds });
      const device = r.calls.find((c) => c.startsWith('devsim '));
      assert.ok(device, `${name}: ${r.calls.join('; ')}`);
      assert.equal(r.status, status, `${name}: ${r.out}${r.err}`);
      if (message) assert.match(r.err, message, name);
      else assert.match(r.out, /^run: simulated device kx7d2227 on \/dev\/pts\/99, password 123456$/m, name);
      const kills = r.calls.filter((c) => c.startsWith('kill '));
      assert.deepEqual(kills, ended ? [`kill ${device.split(' ')[1]}`] : [], `${name}: ${r.calls.join('; ')}`);
      assert.deepEqual(r.left, [], name);
    }
  } finally {
    fs.rmSync(dir, { recursive: true, force: true });
  }
});
