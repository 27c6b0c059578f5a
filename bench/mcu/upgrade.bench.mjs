// MCU upgrade figures: a 256 KiB firmware image moved to a simulated device
// on a pseudo-terminal by the page's upgrade exchange, beside the floor of
// moving the same hex text through the serial service alone (a bare loop
// that answers each of the device's requests with the bytes, nothing else).
// Prints figures; asserts nothing.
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
const ROUNDS = Number(process.env.BENCH_ROUNDS || 3);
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

const page = await bundlePage('tests/mcu/nodeEntry.ts');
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

// The page's exchange: the start button's operation and the data listener.
async function pageRound(slice) {
  return withDevice(slice, async (sim, h) => {
    page.setShell(h.shell());
    const data = page.resetUpgradeData();
    const store = page.useMcuUpgradeStoreHook();
    store.setUpgradeStatus(page.MCU_UPGRADE_STATUS.READY);
    page.request.setInstance('serialport');
    await page.request.open({ portName: sim.endpoint });
    const { handleUpgradeData } = page.useMcuUpgradeData();
    const stop = await page.request.listen((t) => void handleUpgradeData(t), true);
    page.setUpgradeFileData(new Uint8Array(image), data);
    const t0 = performance.now();
    await page.startOrStopUpgrade();
    while (store.upgradeStatus !== page.MCU_UPGRADE_STATUS.SUCCESS && store.upgradeStatus !== page.MCU_UPGRADE_STATUS.FAILED) {
      await new Promise((r) => setTimeout(r, 2));
      if (performance.now() - t0 > 300_000) throw new Error('no result within 300 s');
    }
    const t1 = performance.now();
    stop();
    await page.request.close();
    if (store.upgradeStatus !== page.MCU_UPGRADE_STATUS.SUCCESS) throw new Error('the upgrade failed');
    return t1 - t0;
  });
}

const median = (v) => [...v].sort((a, b) => a - b)[Math.floor(v.length / 2)];
const rate = (ms) => `${((SIZE / 1024) / (ms / 1000)).toFixed(0)} KiB/s`;
console.log(`MCU upgrade of a ${SIZE / 1024} KiB image on a pseudo-terminal (${ROUNDS} rounds, median):`);
for (const slice of SLICES) {
  const floor = [];
  const full = [];
  for (let i = 0; i < ROUNDS; i++) {
    floor.push(await floorRound(slice));
    full.push(await pageRound(slice));
  }
  const f = median(floor);
  const p = median(full);
  console.log(`  slices of ${slice} B: page ${p.toFixed(0)} ms (${rate(p)}), floor ${f.toFixed(0)} ms (${rate(f)}), ratio ${(p / f).toFixed(2)}`);
}
fs.rmSync(work, { recursive: true, force: true });
process.exit(0);
