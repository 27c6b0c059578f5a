// Start-up figures: how long the application takes to reach "page loaded" (the
// main window's page has finished loading) against a bare GTK window with one
// WebKitGTK view loading a tiny page (bench_bare_webview). The two run
// alternately, one at a time, on the same display; the first round of each is
// a warm-up and not counted. Prints both medians and their ratio; asserts
// nothing.
//
// Run: node bench/startup/startup.bench.mjs  (VELANTOR_BUILD_DIR as for the
// tests; without a display it runs itself under xvfb-run). BENCH_ROUNDS sets
// the counted rounds (default 15).
// Goal: the application's median at most 1.2 times the bare view's.
import { spawn, spawnSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { performance } from 'node:perf_hooks';
import { fileURLToPath } from 'node:url';
import { bins, buildDir, requires } from '../../tests/lib/env.mjs';
import { end, track } from '../../tests/lib/processes.mjs';

if (!process.env.DISPLAY && !process.env.WAYLAND_DISPLAY && !process.env.VELANTOR_BENCH_NO_XVFB) {
  const run = spawnSync('xvfb-run', ['-a', process.execPath, fileURLToPath(import.meta.url)], {
    stdio: 'inherit',
    env: { ...process.env, VELANTOR_BENCH_NO_XVFB: '1' },
  });
  process.exit(run.status ?? 1);
}

const missing = requires('app');
if (missing) {
  console.error(`startup benchmark: ${missing}`);
  process.exit(1);
}
const bare = path.join(buildDir, 'bench', 'startup', 'bench_bare_webview');
if (!fs.existsSync(bare)) {
  console.error(`startup benchmark: ${bare} is missing: build it (cmake --build ${buildDir} --target bench_bare_webview)`);
  process.exit(1);
}

const ROUNDS = Number(process.env.BENCH_ROUNDS || 15);
const LIMIT_MS = 30_000;

// The application keeps its settings and logs beside itself: a copy in a
// folder of its own, kept across the rounds (as a user's installation is).
const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'velantor-startup-'));
const app = path.join(dir, 'velantor');
fs.copyFileSync(bins.app, app);
fs.chmodSync(app, 0o755);

/**
 * Starts a program and gives the milliseconds from the start to the line on
 * its standard output that holds `started` (the page's load has started) and
 * to the one that holds `loaded` (it has finished); then ends it.
 */
async function timeToMarkers(exe, started, loaded) {
  const t0 = performance.now();
  const child = track(spawn(exe, [], { cwd: path.dirname(exe), stdio: ['ignore', 'pipe', 'ignore'] }));
  try {
    return await new Promise((resolve, reject) => {
      let start = null;
      let buffered = '';
      const timer = setTimeout(() => reject(new Error(`${path.basename(exe)}: no "${loaded}" within ${LIMIT_MS} ms`)), LIMIT_MS);
      child.stdout.on('data', (chunk) => {
        buffered += chunk;
        const lines = buffered.split('\n');
        buffered = lines.pop();
        for (const line of lines) {
          // The started marker may be a part of the loaded one: the first line is the start.
          if (start === null && line.includes(started)) start = performance.now() - t0;
          else if (start !== null && line.includes(loaded)) {
            clearTimeout(timer);
            resolve({ start, loaded: performance.now() - t0 });
          }
        }
      });
      child.on('exit', (code) => {
        clearTimeout(timer);
        reject(new Error(`${path.basename(exe)} ended (${code}) before "${loaded}"`));
      });
    });
  } finally {
    await end(child.pid);
  }
}

// The application's log says "Page loaded in window: main" when the load
// starts and again when it has finished.
const MAIN = 'Page loaded in window: main';
const runApp = () => timeToMarkers(app, MAIN, MAIN);
const runBare = () => timeToMarkers(bare, 'page load started', 'page loaded');

function median(values) {
  const s = [...values].sort((a, b) => a - b);
  const mid = Math.floor(s.length / 2);
  return s.length % 2 ? s[mid] : (s[mid - 1] + s[mid]) / 2;
}

try {
  await runApp();
  await runBare();
  const appTimes = [];
  const bareTimes = [];
  for (let i = 0; i < ROUNDS; i++) {
    // Alternate which goes first, so that neither always follows the other.
    if (i % 2 === 0) {
      appTimes.push(await runApp());
      bareTimes.push(await runBare());
    } else {
      bareTimes.push(await runBare());
      appTimes.push(await runApp());
    }
  }
  const fmt = (v) => `${v.toFixed(0)} ms`;
  const line = (name, times) => {
    const loaded = times.map((t) => t.loaded);
    return (
      `  ${name} median ${fmt(median(loaded))}  (min ${fmt(Math.min(...loaded))}, max ${fmt(Math.max(...loaded))});` +
      ` load started at ${fmt(median(times.map((t) => t.start)))}, took ${fmt(median(times.map((t) => t.loaded - t.start)))}`
    );
  };
  const a = median(appTimes.map((t) => t.loaded));
  const b = median(bareTimes.map((t) => t.loaded));
  console.log(`start-up to "page loaded", ${ROUNDS} rounds each (medians)`);
  console.log(line('application  ', appTimes));
  console.log(line('bare web view', bareTimes));
  console.log(`  ratio ${(a / b).toFixed(2)} (goal: at most 1.20)`);
} finally {
  fs.rmSync(dir, { recursive: true, force: true });
}
