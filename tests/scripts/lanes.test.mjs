// The test command's lanes (scripts/lanes.sh), sourced in bash with
// stand-ins: node_group passes or fails per file after a moment, xvfb-run
// runs its command without a display, the sanitizer lane's work is a
// function, and `wait` given a process id answers as bash does once a
// finished job's id went to another process ("not a child of this shell",
// 127). A lane's outcome must reach the step all the same, a lane that ends
// without handing it over must fail the step, and the sanitizer lane's group
// is signalled only while it is there.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { repo } from '../lib/env.mjs';

const lanes = path.join(repo, 'scripts', 'lanes.sh');

// What bash says of an id that is no longer a job of its own.
const WAIT_FOR_AN_ID = `wait() {
  if [ $# -gt 0 ]; then echo "environment: wait: pid $1 is not a child of this shell" >&2; return 127; fi
  builtin wait
}`;

/**
 * Runs `body` in bash after sourcing scripts/lanes.sh, in a fresh folder
 * whose scratch/ is the run's $scratch and whose bin/ (first on PATH) holds
 * `files` ({ name: shell text }) as programs. Gives the exit status and
 * output, with the folder's path (the scratch folder's files in `scratch`).
 */
function bash(body, { env = {}, files = {}, lists = {} } = {}) {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'velantor-lanes-'));
  try {
    const scratch = path.join(dir, 'scratch');
    const bin = path.join(dir, 'bin');
    fs.mkdirSync(scratch);
    fs.mkdirSync(bin);
    for (const [name, text] of Object.entries(files)) fs.writeFileSync(path.join(bin, name), `#!/bin/bash\n${text}\n`, { mode: 0o755 });
    for (const [name, list] of Object.entries(lists)) fs.writeFileSync(path.join(scratch, name), list.map((f) => `${f}\n`).join(''));
    const r = spawnSync('bash', ['-c', `source ${JSON.stringify(lanes)}\n${body}`], {
      cwd: dir,
      encoding: 'utf8',
      timeout: 20_000,
      env: { ...process.env, ...env, PATH: `${bin}:${process.env.PATH}`, scratch },
    });
    const kept = fs.existsSync(scratch) ? Object.fromEntries(fs.readdirSync(scratch).map((f) => [f, fs.lstatSync(path.join(scratch, f)).isFile() ? fs.readFileSync(path.join(scratch, f), 'utf8') : ''])) : null;
    return { status: r.status, signal: r.signal, out: r.stdout, err: r.stderr, all: r.stdout + r.stderr, scratch: kept };
  } finally {
    fs.rmSync(dir, { recursive: true, force: true });
  }
}

// node_group's stand-in: each file takes a moment, then passes, fails
// ("fail" in its name) or ends the shell it runs in at once ("dies": the job
// never gets to write its status).
const NODE_GROUP = `node_group() {
  local name="$1" spec="$2" f rc=0; shift 2
  for f in "$@"; do
    sleep 0.2
    case "$f" in *dies*) kill -KILL "$BASHPID" ;; *fail*) rc=1 ;; esac
    echo "report of $f" >>"$spec"
  done
  printf '# skipped 0\\n# todo 0\\n' >"$scratch/$name.tap"
  return "$rc"
}`;

// xvfb-run's stand-in: drops its options and runs the command, no display.
// With LANE_ENDS=fails it fails as when Xvfb does not start; with
// LANE_ENDS=dies it ends the job that started it first.
const XVFB_RUN = `while [ "\${1#-}" != "$1" ]; do [ "$1" = -s ] && shift; shift; done
[ "\${LANE_ENDS:-}" = dies ] && { kill -KILL "$PPID"; exit 0; }
[ "\${LANE_ENDS:-}" = fails ] && { echo "xvfb-run: error: Xvfb failed to start" >&2; exit 1; }
"$@"`;

test('the node suites fail the step exactly when a lane failed or ended without its status', () => {
  const headless = ['tests/harness/a.test.mjs', 'tests/lib/b.test.mjs'];
  const display = ['tests/e2e/c.test.mjs', 'tests/e2e/d.test.mjs', 'tests/e2e/e.test.mjs'];
  const cases = [
    // name, display lanes, headless files, display files, LANE_ENDS, status, message
    ['every suite passes', 2, headless, display, '', 0, null],
    ['every suite passes in one lane', 1, headless, display, '', 0, null],
    ['a headless file fails', 2, [...headless, 'tests/lib/fail.test.mjs'], display, '', 1, null],
    ['a display file fails', 2, headless, [...display, 'tests/e2e/fail.test.mjs'], '', 1, null],
    ['a display file fails in one lane', 1, headless, ['tests/e2e/fail.test.mjs', ...display], '', 1, null],
    ['the second lane cannot start its display', 2, headless, display, 'fails', 1, null],
    ['the headless job dies', 2, [...headless, 'tests/lib/dies.test.mjs'], display, '', 1, /^test: the headless suites ended without handing over their status$/m],
    ['the second lane dies', 2, headless, display, 'dies', 1, /^test: the second display lane ended without handing over its status$/m],
  ];
  for (const [name, count, headlessFiles, displayFiles, laneEnds, status, message] of cases) {
    const r = bash(`${NODE_GROUP}\n${WAIT_FOR_AN_ID}\nnode_groups`, {
      env: { DISPLAY_LANES: String(count), XVFB_SCREEN: '-screen 0 1920x1080x24', LANE_ENDS: laneEnds },
      files: { 'xvfb-run': XVFB_RUN },
      lists: { 'headless.list': headlessFiles, 'display.list': displayFiles },
    });
    assert.equal(r.status, status, `${name}:\n${r.all}`);
    if (message) assert.match(r.out, message, name);
    else assert.doesNotMatch(r.out, /without handing over/, name);
    if (status !== 0) continue;
    // Each display file ran once, in one lane or the other.
    const timed = r.scratch['display.times'].trim().split('\n').map((l) => l.replace(/^\d+ /, ''));
    assert.deepEqual(timed.sort(), [...displayFiles].sort(), name);
    // The display files' reports in the list's order, then the headless
    // ones, then the seconds each display file took.
    const reports = [...r.out.matchAll(/^report of (.*)$/gm)].map((m) => m[1]);
    assert.deepEqual(reports, [...displayFiles, ...headlessFiles], name);
    const at = (text) => r.out.indexOf(text);
    assert.ok(at(`report of ${displayFiles.at(-1)}`) < at('--- headless suites'), `${name}:\n${r.out}`);
    assert.ok(at('--- headless suites') < at(`report of ${headlessFiles[0]}`), `${name}:\n${r.out}`);
    assert.ok(at(`report of ${headlessFiles.at(-1)}`) < at('--- seconds each file on the display took'), `${name}:\n${r.out}`);
  }
});

test('a display file that no lane could mark as taken fails the step', () => {
  // mkdir's stand-in fails as on a full disk for one file's mark: that file
  // then runs in neither lane, which must not count as passed.
  const display = ['tests/e2e/c.test.mjs', 'tests/e2e/d.test.mjs', 'tests/e2e/e.test.mjs'];
  const mkdir = `case "$1" in */taken.2) echo "mkdir: cannot create directory '$1': No space left on device" >&2; exit 1 ;; esac
exec /bin/mkdir "$@"`;
  for (const count of [1, 2]) {
    const r = bash(`${NODE_GROUP}\n${WAIT_FOR_AN_ID}\nnode_groups`, {
      env: { DISPLAY_LANES: String(count), XVFB_SCREEN: '-screen 0 1920x1080x24', LANE_ENDS: '' },
      files: { 'xvfb-run': XVFB_RUN, mkdir },
      lists: { 'headless.list': ['tests/lib/b.test.mjs'], 'display.list': display },
    });
    const name = `${count} lane(s)`;
    assert.equal(r.status, 1, `${name}:\n${r.all}`);
    assert.match(r.out, /^test: tests\/e2e\/d\.test\.mjs did not run: no lane could mark it as taken$/m, `${name}:\n${r.all}`);
    assert.doesNotMatch(r.out, /^report of tests\/e2e\/d\.test\.mjs$/m, name);
    assert.match(r.out, /^report of tests\/e2e\/e\.test\.mjs$/m, name);
  }
});

// The sanitizer lane, its work a stand-in. `kill` records its arguments and
// whether the group it is aimed at still has a process: once it has none,
// its id may be given to another (the work itself runs in the lane's own
// shell, with the real kill).
const KILL_RECORDED = 'kill() { echo "kill $* (group $(pgrep -g "${3#-}" >/dev/null && echo alive || echo gone))"; }';
// Prints which of this shell's jobs still run, once they had up to ten
// seconds to end.
const LEFT_RUNNING = `for _ in $(seq 100); do [ -z "$(jobs -rp)" ] && break; sleep 0.1; done
echo "left running: [$(jobs -rp)]"`;

test('the sanitizer lane hands over its outcome, and the exit trap leaves it alone after the join', () => {
  const cases = [
    // name, the work, join status, timings, failed, message, the exit trap
    // signals before the join
    ['the lane passes', 'timings+=("native tests (thread sanitizer) passed"); sleep 0.3', 0,
      ['(beside the page lint, page tests and node suites:)', 'native tests (thread sanitizer) passed'], [], null, true],
    ['a sanitizer suite fails', 'timings+=("native tests (address sanitizer) FAILED"); failed+=("native tests (address sanitizer)")', 0,
      ['(beside the page lint, page tests and node suites:)', 'native tests (address sanitizer) FAILED'], ['native tests (address sanitizer)'], null, true],
    ['the lane ends without its outcome', 'sleep 0.3; kill -KILL $$', 1,
      [`sanitizer lane${' '.repeat(30)} FAILED`], ['sanitizer lane'], /^test: the sanitizer lane ended without handing over its outcome$/m, false],
  ];
  for (const [name, work, status, timings, failed, message, signalled] of cases) {
    // The run leaving once the lane's work is over (a leader that did not
    // stay would be gone after the pause), then the join.
    const r = bash(`${KILL_RECORDED}\n${WAIT_FOR_AN_ID}
work() { echo "building"; ${work}; }
timings=(); failed=()
sanitize_start work
echo "lane: $sanitize_pid"
until [ -e "$scratch/sanitize.done" ] || [ -z "$(jobs -rp)" ]; do sleep 0.05; done
sleep 0.6
sanitize_stop
echo "joining"
sanitize_join; echo "join: $?"
sanitize_stop
printf 'timing: %s\\n' "\${timings[@]}"
printf 'failed: %s\\n' "\${failed[@]}"
${LEFT_RUNNING}
sanitize_stop`);
    assert.equal(r.status, 0, `${name}:\n${r.all}`);
    assert.match(r.out, new RegExp(`^join: ${status}$`, 'm'), `${name}:\n${r.all}`);
    // The lane's output, after the heading.
    assert.match(r.out, /^--- sanitizer builds and suites \(run beside the steps above\)\nbuilding\n/m, `${name}:\n${r.out}`);
    const lines = (prefix) => [...r.out.matchAll(new RegExp(`^${prefix}: (.+)$`, 'gm'))].map((m) => m[1].trimEnd());
    assert.deepEqual(lines('timing'), timings, name);
    assert.deepEqual(lines('failed'), failed, name);
    if (message) assert.match(r.out, message, name);
    else assert.doesNotMatch(r.out, /without handing over/, name);
    // Before the join the exit trap signals the lane's group while it is
    // there, never once the lane has ended; after the join, never: the
    // group's id may be another's by then. The leader ends once read.
    const [before, after] = r.out.split('joining\n');
    const kills = [...before.matchAll(/^kill (.*)$/gm)].map((m) => m[1]);
    assert.deepEqual(kills, signalled ? [`-TERM -- -${r.out.match(/^lane: (\d+)$/m)[1]} (group alive)`] : [], `${name}:\n${r.out}`);
    assert.doesNotMatch(after, /^kill /m, `${name}:\n${r.out}`);
    assert.match(r.out, /^left running: \[\]$/m, `${name}:\n${r.out}`);
  }
});

test('the sanitizer lane never outlives the run', () => {
  // Leaving before the join ends the lane's whole group.
  const early = bash(`work() { sleep 30 & echo $! >"$scratch/child"; wait; }
sanitize_start work
lane=$sanitize_pid
until [ -s "$scratch/child" ]; do sleep 0.05; done
sanitize_stop
${LEFT_RUNNING}
for _ in $(seq 100); do pgrep -g "$lane" >/dev/null || break; sleep 0.1; done
echo "group left: [$(pgrep -g "$lane" | tr '\\n' ' ')]"`);
  assert.equal(early.status, 0, early.all);
  assert.match(early.out, /^left running: \[\]$/m, early.out);
  assert.match(early.out, /^group left: \[\]$/m, early.out);
  assert.equal(early.scratch['sanitize.done'], undefined, 'the work was cut short');

  // A lane whose outcome is never read ends once the run's folder is gone.
  const unread = bash(`work() { :; }
sanitize_start work
until [ -e "$scratch/sanitize.done" ]; do sleep 0.05; done
sleep 0.6
echo "waiting: [$(jobs -rp)]"
rm -rf "$scratch"
${LEFT_RUNNING}`);
  assert.equal(unread.status, 0, unread.all);
  assert.match(unread.out, /^waiting: \[\d+\]$/m, unread.out);
  assert.match(unread.out, /^left running: \[\]$/m, unread.out);

  // Nor one whose run was ended outright (no exit trap; its folder left):
  // here the subshell stands for the test command.
  const orphan = bash(`(
  work() { :; }
  sanitize_start work
  echo "$sanitize_pid" >"$scratch/leader"
  until [ -e "$scratch/sanitize.done" ]; do sleep 0.05; done
  kill -KILL "$BASHPID"
)
leader=$(cat "$scratch/leader")
alive() { local state; state=$(cut -d' ' -f3 "/proc/$leader/stat" 2>/dev/null) && [ "$state" != Z ]; }
for _ in $(seq 100); do alive || break; sleep 0.1; done
alive && echo "leader left running"
echo "looked"`);
  assert.equal(orphan.status, 0, orphan.all);
  assert.match(orphan.out, /^looked$/m, orphan.out);
  assert.doesNotMatch(orphan.out, /left running/, orphan.out);
});

test('a sanitizer lane that cannot write its outcome whole fails the run', () => {
  // One of the lane's files cannot be written: on a full disk (a link to
  // /dev/full, where every write fails with ENOSPC) or not made at all (a
  // link into a folder that is not there). The work has a failing step,
  // which must not come back as passed.
  const full = (file) => `ln -s /dev/full "$scratch/${file}"`;
  const unmade = (file) => `ln -s "$scratch/gone/${file}" "$scratch/${file}"`;
  const cases = [
    // name, the fixture, whether the work's output is shown
    ['the log cannot be made, so the work never runs', unmade('sanitize.log'), false],
    ['the step times meet a full disk', full('sanitize.timings'), true],
    ['the failed steps meet a full disk', full('sanitize.failed'), true],
    ['the mark that the outcome is there cannot be made', unmade('sanitize.done'), true],
  ];
  for (const [name, fixture, shown] of cases) {
    const r = bash(`${WAIT_FOR_AN_ID}
${fixture}
work() { echo "building"; timings+=("native tests (address sanitizer) FAILED"); failed+=("native tests (address sanitizer)"); }
timings=(); failed=()
sanitize_start work
until [ -e "$scratch/sanitize.done" ] || [ -z "$(jobs -rp)" ]; do sleep 0.05; done
sanitize_join; echo "join: $?"
printf 'timing: %s\\n' "\${timings[@]}"
printf 'failed: %s\\n' "\${failed[@]}"
${LEFT_RUNNING}
sanitize_stop`);
    assert.equal(r.status, 0, `${name}:\n${r.all}`);
    assert.match(r.out, /^join: 1$/m, `${name}:\n${r.all}`);
    assert.match(r.out, /^test: the sanitizer lane ended without handing over its outcome$/m, `${name}:\n${r.all}`);
    const lines = (prefix) => [...r.out.matchAll(new RegExp(`^${prefix}: (.+)$`, 'gm'))].map((m) => m[1].trimEnd());
    assert.deepEqual(lines('timing'), [`sanitizer lane${' '.repeat(30)} FAILED`], name);
    assert.deepEqual(lines('failed'), ['sanitizer lane'], name);
    assert.equal(/^building$/m.test(r.out), shown, `${name}:\n${r.out}`);
    assert.match(r.out, /^left running: \[\]$/m, `${name}:\n${r.out}`);
  }
});
