// Start-up figures: how long the application takes to reach "page loaded" (the
// main window's page has finished loading) against a bare GTK window with one
// WebKitGTK view loading a tiny page (bench_bare_webview), and the memory of
// each after that first load: the summed proportional set size (PSS) of the
// process and every process below it (the web and network processes), and
// their private memory (USS), read BENCH_SETTLE_MS (default 2000) after
// "page loaded". The application's views paint on the CPU without
// compositing; the yardstick is the bare view as WebKitGTK sets it up by
// default (composited), and beside it the same bare view painting on the CPU
// too (--no-compositing), so both comparisons are printed. They run
// alternately, one at a time, on the same display; the first round of each is
// a warm-up and not counted. Prints the medians and their ratios; asserts
// nothing.
//
// Run: node bench/startup/startup.bench.mjs  (VELANTOR_BUILD_DIR as for the
// tests; without a display it runs itself under xvfb-run). BENCH_ROUNDS sets
// the counted rounds (default 15).
// Goals: the application's start-up median at most 1.15 times the bare
// view's, its memory median at most 1.3 times.
import { spawn, spawnSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { performance } from 'node:perf_hooks';
import { fileURLToPath } from 'node:url';
import { bins, buildDir, requires } from '../../tests/lib/env.mjs';
import { end, track, treeMemory } from '../../tests/lib/processes.mjs';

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
const SETTLE_MS = Number(process.env.BENCH_SETTLE_MS || 2000);

// The application keeps its settings and logs beside itself: a copy in a
// folder of its own, kept across the rounds (as a user's installation is).
const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'velantor-startup-'));
const app = path.join(dir, 'velantor');
fs.copyFileSync(bins.app, app);
fs.chmodSync(app, 0o755);

/**
 * Starts a program and gives the milliseconds from the start to the line on
 * its standard output that holds `started` (the page's load has started) and
 * to the one that holds `loaded` (it has finished), and the memory of its
 * process tree SETTLE_MS later; then ends it.
 */
async function timeToMarkers(exe, args, started, loaded) {
  const t0 = performance.now();
  const child = track(spawn(exe, args, { cwd: path.dirname(exe), stdio: ['ignore', 'pipe', 'ignore'] }));
  try {
    const times = await new Promise((resolve, reject) => {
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
    await new Promise((resolve) => setTimeout(resolve, SETTLE_MS));
    if (child.exitCode !== null) throw new Error(`${path.basename(exe)} ended (${child.exitCode}) after "${loaded}"`);
    return { ...times, ...treeMemory(child.pid) };
  } finally {
    await end(child.pid);
  }
}

// The application's log says "Page loaded in window: main" when the load
// starts and again when it has finished.
const MAIN = 'Page loaded in window: main';
const runApp = () => timeToMarkers(app, [], MAIN, MAIN);
const runBare = () => timeToMarkers(bare, ['--stay'], 'page load started', 'page loaded');
const runBareCpu = () => timeToMarkers(bare, ['--stay', '--no-compositing'], 'page load started', 'page loaded');

function median(values) {
  const s = [...values].sort((a, b) => a - b);
  const mid = Math.floor(s.length / 2);
  return s.length % 2 ? s[mid] : (s[mid - 1] + s[mid]) / 2;
}

try {
  await runApp();
  await runBare();
  await runBareCpu();
  const appTimes = [];
  const bareTimes = [];
  const bareCpuTimes = [];
  const runs = [
    () => runApp().then((t) => appTimes.push(t)),
    () => runBare().then((t) => bareTimes.push(t)),
    () => runBareCpu().then((t) => bareCpuTimes.push(t)),
  ];
  for (let i = 0; i < ROUNDS; i++) {
    // Rotate which goes first, so that none always follows another.
    for (let k = 0; k < runs.length; k++) await runs[(i + k) % runs.length]();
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
  console.log(line('bare, on CPU ', bareCpuTimes));
  console.log(`  ratio ${(a / b).toFixed(2)} (goal: at most 1.15)`);
  console.log(`  ratio to the bare view on CPU ${(a / median(bareCpuTimes.map((t) => t.loaded))).toFixed(2)}`);
  const mb = (v) => `${(v / 1024 / 1024).toFixed(1)} MB`;
  const memLine = (name, times, key) => {
    const v = times.map((t) => t[key]);
    return `  ${name} median ${mb(median(v))}  (min ${mb(Math.min(...v))}, max ${mb(Math.max(...v))})`;
  };
  const ratio = (key, base = bareTimes) => median(appTimes.map((t) => t[key])) / median(base.map((t) => t[key]));
  console.log(`memory ${SETTLE_MS} ms after "page loaded" (PSS of the process tree, medians)`);
  console.log(memLine('application  ', appTimes, 'pss'));
  console.log(memLine('bare web view', bareTimes, 'pss'));
  console.log(memLine('bare, on CPU ', bareCpuTimes, 'pss'));
  console.log(`  ratio ${ratio('pss').toFixed(2)} (goal: at most 1.30)`);
  console.log(`  ratio to the bare view on CPU ${ratio('pss', bareCpuTimes).toFixed(2)}`);
  // PSS shares the libraries' pages among every process that maps them, on
  // the whole machine: other WebKit programs running meanwhile lower both
  // figures. The private pages alone do not depend on them.
  console.log(`private memory (USS of the process tree, medians)`);
  console.log(memLine('application  ', appTimes, 'uss'));
  console.log(memLine('bare web view', bareTimes, 'uss'));
  console.log(memLine('bare, on CPU ', bareCpuTimes, 'uss'));
  console.log(`  ratio ${ratio('uss').toFixed(2)}, to the bare view on CPU ${ratio('uss', bareCpuTimes).toFixed(2)}`);
} finally {
  fs.rmSync(dir, { recursive: true, force: true });
}
