// Where the node tests find what they run, and what happens when something
// they need is missing.
//
//   import { bins, requires } from '../lib/env.mjs';
//   const skip = requires('harness', 'python3');
//   describe('...', { skip }, () => { ... });
//
// The build folder is $VELANTOR_BUILD_DIR (relative paths are taken from the
// repository root), by default <repo>/build; the scripts set it the same way.
//
// requires(...needs) gives false when everything is there. Otherwise, run by
// hand, it gives the reason as a text, so the file's tests are skipped with
// it; under the test command (VELANTOR_REQUIRE_ALL=1) or in CI (CI=true) it
// throws instead, so the suite fails and says what is missing.
// Needs: 'app', 'harness', 'devsim' (built programs), 'page' (page/node_modules),
// 'e2e' (tests/e2e/node_modules), 'python3' (pseudo-terminals), 'keyring' (a
// private Secret Service), 'webdriver' (WebKitWebDriver and the e2e
// node_modules), 'display' (an X or Wayland display: the test command runs
// under xvfb-run).
import { spawnSync } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

export const repo = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '..', '..');
export const buildDir = path.resolve(repo, process.env.VELANTOR_BUILD_DIR || 'build');
export const pageDir = path.join(repo, 'page');
export const e2eDir = path.join(repo, 'tests', 'e2e');
export const bins = {
  app: path.join(buildDir, 'velantor'),
  harness: path.join(buildDir, 'velantor-harness'),
  devsim: path.join(buildDir, 'velantor-devsim'),
};

/**
 * The environment of a program a test starts: this process's, less the serial
 * ports listed for the scan (a test lists only the pseudo-terminals it made;
 * one inherited from the shell could be another test's or a running
 * simulator's), with `extra` over it (an undefined value removes the name).
 */
export function childEnv(extra = {}) {
  const env = { ...process.env };
  delete env.VELANTOR_EXTRA_SERIAL_PORTS;
  for (const [k, v] of Object.entries(extra)) {
    if (v === undefined) delete env[k];
    else env[k] = String(v);
  }
  return env;
}

/** Whether a missing prerequisite fails the run instead of skipping. */
export function strict(env = process.env) {
  const on = (v) => v !== undefined && v !== '' && !['0', 'false', 'no'].includes(String(v).toLowerCase());
  return on(env.VELANTOR_REQUIRE_ALL) || on(env.CI);
}

function onPath(program) {
  return spawnSync('sh', ['-c', `command -v ${program}`], { stdio: 'ignore' }).status === 0;
}

const checks = {
  app: () => fs.existsSync(bins.app) || `${bins.app} is missing: build it (cmake --build ${buildDir}), or point VELANTOR_BUILD_DIR at a build folder`,
  harness: () =>
    fs.existsSync(bins.harness) || `${bins.harness} is missing: build it (cmake --build ${buildDir}), or point VELANTOR_BUILD_DIR at a build folder`,
  devsim: () =>
    fs.existsSync(bins.devsim) || `${bins.devsim} is missing: build it (cmake --build ${buildDir}), or point VELANTOR_BUILD_DIR at a build folder`,
  page: () =>
    fs.existsSync(path.join(pageDir, 'node_modules', 'vite', 'package.json')) ||
    'page/node_modules is missing: run scripts/setup.sh (or npm ci in page/)',
  python3: () =>
    spawnSync('python3', ['-c', 'import os, pty, tty'], { stdio: 'ignore' }).status === 0 ||
    'python3 is missing: it plays the far side of the pseudo-terminals (apt-get install python3)',
  e2e: () =>
    fs.existsSync(path.join(e2eDir, 'node_modules', 'webdriverio', 'package.json')) ||
    'tests/e2e/node_modules is missing: run scripts/setup.sh (or npm ci in tests/e2e/)',
  webdriver: () => {
    if (!onPath('WebKitWebDriver')) return 'WebKitWebDriver is missing: apt-get install webkit2gtk-driver';
    return checks.e2e();
  },
  keyring: () =>
    ['dbus-daemon', 'dbus-send', 'gnome-keyring-daemon'].every(onPath) ||
    'a desktop secret store is missing: apt-get install dbus-daemon dbus-bin gnome-keyring',
  display: () =>
    !!(process.env.DISPLAY || process.env.WAYLAND_DISPLAY) || 'no display: run under xvfb-run (apt-get install xvfb xauth)',
};

/**
 * False when every need is met; else the reasons as one text (to skip with),
 * or, in strict mode, an error thrown with them.
 */
export function requires(...needs) {
  const missing = [];
  for (const need of needs) {
    const check = checks[need];
    if (!check) throw new Error(`unknown test prerequisite "${need}"`);
    const r = check();
    if (r !== true) missing.push(r);
  }
  if (missing.length === 0) return false;
  const why = missing.join('; ');
  if (strict()) {
    throw new Error(`cannot run these tests: ${why} (missing prerequisites fail the run under the test command and in CI)`);
  }
  return why;
}

/** Waits until `check` gives something truthy (polling), and gives that. */
export async function waitFor(check, { timeout = 20_000, every = 20, what = 'condition' } = {}) {
  const end = Date.now() + timeout;
  let last;
  for (;;) {
    try {
      const v = await check();
      if (v) return v;
      last = v;
    } catch (e) {
      last = e;
    }
    if (Date.now() > end) throw new Error(`${what} not met in ${timeout} ms (last: ${last instanceof Error ? last.message : last})`);
    await new Promise((r) => setTimeout(r, every));
  }
}

/** Resolves with `promise`, or rejects after `ms` naming `what`. */
export function withTimeout(promise, ms, what) {
  let timer;
  return Promise.race([
    promise,
    new Promise((_, reject) => {
      timer = setTimeout(() => reject(new Error(`${what} timed out after ${ms} ms`)), ms);
    }),
  ]).finally(() => clearTimeout(timer));
}
