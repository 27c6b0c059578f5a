// MCU upgrade figures: a 256 KiB firmware image moved to a simulated device
// on a pseudo-terminal by the page's upgrade exchange, beside the floor of
// moving the same hex text through the serial service alone (a bare loop
// that answers each of the device's requests with the bytes, nothing else).
// Ten rounds a slice size in a row (BENCH_ROUNDS), each page round followed
// to the device's result, reporting any stall. Prints the medians of page
// and floor and their ratio, and the median of the rounds' own ratios (each
// page round against the floor round run just before it, which a load that
// comes and goes on the machine moves far less). Asserts nothing.
//
// Run: node bench/mcu/upgrade.bench.mjs   (VELANTOR_BUILD_DIR as for the tests)
// Goal: the page's upgrade within 1.5x of the floor.
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { performance } from 'node:perf_hooks';
import { requires } from '../../tests/lib/env.mjs';
import { Devsim } from '../../tests/lib/devsim.mjs';
import { Harness } from '../../tests/lib/harness.mjs';
import { bundlePage } from '../../tests/lib/page.mjs';

const SIZE = 256 * 1024;
const ROUNDS = Number(process.env.BENCH_ROUNDS || 10);
const SLICES = (process.env.BENCH_SLICES || '1024,4096').split(',').map(Number);

const skip = requires('harness', 'devsim');
if (skip) {
  console.log(`MCU upgrade figures skipped: ${skip}`);
  process.exit(0);
}

const image = Buffer.alloc(SIZE);
for (let i = 0; i < SIZE; i++) image[i] = (i * 131 + (i >> 8)) & 0xff;
const work = fs.mkdtempSync(path.join(os.tmpdir(), 'velantor-mcu-bench-'));
const portId = (p) => p.replace(/[-/:_.]/g, '_');

const page = await bundlePage('src/mcu/nodeEntry.ts');
page.setActivePinia(page.createPinia());
await page.startDeviceLink();

async function withDevice(slice, run) {
  const out = path.join(work, `received-${slice}.bin`);
  fs.rmSync(out, { force: true });
  const sim = await Devsim.start(['--mcu', '--mcu-slice', String(slice), '--mcu-out', out, '--time-limit', '600']);
  const harness = await Harness.start({ env: { VELANTOR_EXTRA_SERIAL_PORTS: sim.endpoint }, keepEvents: false });
  try {
    const ms = await run(sim, harness);
    const got = fs.existsSync(out) ? fs.readFileSync(out) : Buffer.alloc(0);
    if (!got.equals(image)) throw new Error(`slice ${slice}: the device received ${got.length} bytes, not the image`);
    return ms;
  } finally {
    await harness.stop();
    await sim.stop();
  }
}

// The floor: announce the file, then answer every request with its bytes in hex.
async function floorRound(slice) {
  return withDevice(slice, async (sim, h) => {
    await h.ok('plugin:serialport|open', { path: sim.endpoint, baudRate: 115200 });
    let text = '';
    let done;
    const finished = new Promise((resolve) => (done = resolve));
    const decoder = new TextDecoder('latin1');
    h.listen(`plugin-serialport-read-${portId(sim.endpoint)}`, ({ payload }) => {
      text += decoder.decode(Uint8Array.from(payload));
      for (;;) {
        const m = /\*(filedata|upgraderesult)#([^*]*)\*/.exec(text);
        if (!m) break;
        text = text.slice(m.index + m[0].length);
        if (m[1] === 'upgraderesult') {
          done(m[2]);
          continue;
        }
        const [off, len] = m[2].split(',').map(Number);
        const hex = image.subarray(off, off + len).toString('hex');
        void h.invoke('plugin:serialport|write', { path: sim.endpoint, value: `*resp:OK#fileData:${off},${len},${hex}*` });
      }
    });
    await h.ok('plugin:serialport|read', { path: sim.endpoint });
    const md5 = (await import('node:crypto')).createHash('md5').update(image).digest('hex');
    const t0 = performance.now();
    await h.ok('plugin:serialport|write', { path: sim.endpoint, value: `*fileinfo#${md5},${SIZE}*` });
    const result = await finished;
    const t1 = performance.now();
    if (!result.startsWith('success')) throw new Error(`floor: device said ${result}`);
    await h.ok('plugin:serialport|close', { path: sim.endpoint });
    return t1 - t0;
  });
}

// The page's upgrade as the application runs it: the device connected in the
// store (ready), the mode's listeners on the port (upgrade log, exchange,
// port errors, the MCU heartbeat), the start button's operation, and the
// status followed to the device's result. A gap of more than STALL_MS without
// any text from the device is reported as a stall.
const STALL_MS = Number(process.env.BENCH_STALL_MS || 1000);
const LIMIT_MS = 120_000;

async function pageRound(slice) {
  return withDevice(slice, async (sim, h) => {
    page.setShell(h.shell());
    const data = page.resetUpgradeData();
    const store = page.useMcuUpgradeStoreHook();
    store.setUpgradeStatus(page.MCU_UPGRADE_STATUS.READY);
    page.request.setInstance('serialport');
    await page.request.open({ portName: sim.endpoint });
    const { handleUpgradeData } = page.useMcuUpgradeData();
    const listeners = new Map();
    // The round ends when the status and the flow say so (or the link is
    // lost), heard the moment they change: no polling timer in the page's
    // process, which would compete with the page and end the round late.
    let lost = false;
    let settle = () => {};
    const settled = new Promise((resolve) => (settle = resolve));
    const ended = () =>
      [page.MCU_UPGRADE_STATUS.SUCCESS, page.MCU_UPGRADE_STATUS.FAILED].includes(store.upgradeStatus) &&
      data.upgradeFlowStatus === page.UPGRADE_FLOW_STATUS.IDLE;
    await page.installMcuListeners(listeners, () => {
      lost = true;
      settle();
    }, { log: page.useMcuLog(data), handleUpgradeData });
    let lastText = performance.now();
    let longest = 0;
    // Watched on the harness's own events, so that the watch adds no work to the page's.
    const stopGap = h.listen(`plugin-serialport-read-${portId(sim.endpoint)}`, () => {
      const now = performance.now();
      longest = Math.max(longest, now - lastText);
      lastText = now;
    });
    const statuses = [store.upgradeStatus];
    const stopWatch = page.watch(() => store.upgradeStatus, (s) => statuses.push(s), { flush: 'sync' });
    const stopEnd = page.watch([() => store.upgradeStatus, () => data.upgradeFlowStatus], () => ended() && settle(), { flush: 'sync' });
    let limit;
    // As the file dialog's choice is kept: read whole, its digest worked out.
    page.keepUpgradeFile(new Uint8Array(image), data);
    const t0 = performance.now();
    lastText = t0;
    try {
      limit = setTimeout(settle, LIMIT_MS);
      await page.startOrStopUpgrade();
      if (!ended()) await settled;
      const t1 = performance.now();
      if (lost) throw new Error(`the link was lost (statuses ${statuses.join(' > ')})`);
      if (!ended()) {
        throw new Error(`no result within ${LIMIT_MS / 1000} s: statuses ${statuses.join(' > ')}, flow ${data.upgradeFlowStatus}, progress ${data.upgradeProgress}%`);
      }
      if (store.upgradeStatus !== page.MCU_UPGRADE_STATUS.SUCCESS) throw new Error(`the upgrade failed: ${statuses.join(' > ')}`);
      return { ms: t1 - t0, longest, statuses };
    } finally {
      clearTimeout(limit);
      stopEnd();
      stopWatch();
      stopGap();
      for (const stop of listeners.values()) stop();
      await page.request.close();
    }
  });
}

const median = (v) => [...v].sort((a, b) => a - b)[Math.floor(v.length / 2)];
const rate = (ms) => `${((SIZE / 1024) / (ms / 1000)).toFixed(0)} KiB/s`;
console.log(`MCU upgrade of a ${SIZE / 1024} KiB image on a pseudo-terminal (${ROUNDS} rounds each, median; goal: page within 1.5x of the floor):`);
let stalls = 0;
for (const slice of SLICES) {
  const floor = [];
  const full = [];
  // Each page round beside the floor round just before it, which ran under
  // much the same load of the machine.
  const paired = [];
  for (let i = 0; i < ROUNDS; i++) {
    floor.push(await floorRound(slice));
    try {
      const r = await pageRound(slice);
      full.push(r.ms);
      paired.push(r.ms / floor.at(-1));
      if (r.longest > STALL_MS) {
        stalls++;
        console.log(`  slices of ${slice} B, round ${i + 1}: stall, ${r.longest.toFixed(0)} ms without text from the device`);
      }
      if (i === 0) console.log(`  slices of ${slice} B: statuses ${r.statuses.join(' > ')}`);
    } catch (e) {
      stalls++;
      console.log(`  slices of ${slice} B, round ${i + 1}: ${e.message}`);
    }
  }
  const f = median(floor);
  if (full.length === 0) {
    console.log(`  slices of ${slice} B: no page round finished; floor ${f.toFixed(0)} ms (${rate(f)})`);
    continue;
  }
  const p = median(full);
  const worst = Math.max(...full);
  console.log(
    `  slices of ${slice} B: page ${p.toFixed(0)} ms (${rate(p)}, slowest ${worst.toFixed(0)} ms), floor ${f.toFixed(0)} ms (${rate(f)}), ratio ${(p / f).toFixed(2)} (goal 1.5; round by round ${median(paired).toFixed(2)})`,
  );
}
console.log(`  ${SLICES.length * ROUNDS} page rounds in a row, ${stalls} with a stall or no result`);
fs.rmSync(work, { recursive: true, force: true });
process.exit(0);
