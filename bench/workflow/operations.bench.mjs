// Workflow figures: how long a full load and a save of every key take against
// a device that answers at once, beside the floor that the batching interval
// alone imposes (frames × interval). Runs the page's own load and save over
// velantor-harness, with velantor-devsim on a pseudo-terminal. Prints figures;
// asserts nothing.
//
// Run: node bench/workflow/operations.bench.mjs   (VELANTOR_BUILD_DIR as for the tests)
// Goal: median and p95 within 150 ms of the floor. Each measurement is
// preceded by one run that is not counted (the first parse of each reply
// kind warms the page's code up).
//
// The load is the largest load pattern of the models (seven groups, and the
// custom commands of a device that offers them); the save writes every
// savable key of the model with the most of them. The time runs from the
// start of the operation (the moment the status becomes "connected" for the
// automatic load) until the stores hold the result, which is when "Load ok!"
// shows.
import fs from 'node:fs';
import path from 'node:path';
import { performance } from 'node:perf_hooks';
import { repo, requires } from '../../tests/lib/env.mjs';
import { Devsim } from '../../tests/lib/devsim.mjs';
import { Harness } from '../../tests/lib/harness.mjs';
import { bundlePage } from '../../tests/lib/page.mjs';

const why = requires('harness', 'devsim', 'page');
if (why) {
  console.log(`skipped: ${why}`);
  process.exit(0);
}

const RUNS = Number(process.env.BENCH_RUNS || 10);
const protocols = path.join(repo, 'page', 'src', 'protocols');
const profiles = path.join(repo, 'tools', 'devsim', 'profiles');

/** The model with the most of something, among those velantor-devsim has a profile of. */
function largest(count) {
  let best = null;
  for (const file of fs.readdirSync(protocols).filter((f) => f.endsWith('.json'))) {
    const def = JSON.parse(fs.readFileSync(path.join(protocols, file), 'utf8'));
    const profile = path.join(profiles, `${String(def.version).toLowerCase()}.json`);
    if (!fs.existsSync(profile)) continue;
    const n = count(def);
    if (!best || n > best.n) best = { n, code: def.version, profile };
  }
  return best;
}

function stats(values) {
  const s = [...values].sort((a, b) => a - b);
  const pick = (q) => s[Math.min(s.length - 1, Math.ceil(q * s.length) - 1)];
  return { median: pick(0.5), p95: pick(0.95), min: s[0], max: s[s.length - 1] };
}

function report(name, floor, times) {
  const { median, p95, min, max } = stats(times);
  const f = (v) => `${v.toFixed(0)} ms`;
  const d = (v) => `${v >= 0 ? '+' : '-'}${f(Math.abs(v))}`;
  console.log(`${name}`);
  console.log(`  floor ${f(floor)} | median ${f(median)} (${d(median - floor)}) | p95 ${f(p95)} (${d(p95 - floor)}) | min ${f(min)} | max ${f(max)} | ${times.length} runs`);
  console.log(`  goal: within 150 ms of the floor: median ${median - floor <= 150 ? 'met' : 'NOT met'}, p95 ${p95 - floor <= 150 ? 'met' : 'NOT met'}`);
}

const page = await bundlePage('src/local/nodeEntry.ts');
page.setActivePinia(page.createPinia());
await page.startDeviceLink();
page.setOptionSettingsReader(() => undefined);
page.setSaveValidator(() => false);

async function session(model, fn) {
  const sim = await Devsim.start(['--profile', model.profile, '--shake-g', 'ON', '--shake-f', '0', '--time-limit', '600']);
  const harness = await Harness.start({ env: { VELANTOR_EXTRA_SERIAL_PORTS: sim.endpoint } });
  try {
    page.setShell(harness.shell());
    page.request.setInstance('serialport');
    const device = page.useDeviceStore();
    device.setDevInfo({ e: model.code, f: '0', g: 'ON', portName: sim.endpoint });
    await page.request.open({ portName: sim.endpoint });
    await page.request.setVersion(model.code);
    return await fn();
  } finally {
    await page.request.close().catch(() => {});
    await harness.stop();
    await sim.stop();
  }
}

const loadModel = largest((d) => (d.commands?.load?.commands?.length ?? 0));
await session(loadModel, async () => {
  const data = page.useDeviceDataStore();
  const groups = page.chooseGroups();
  const { interval } = page.loadOptions();
  const times = [];
  for (let i = -1; i < RUNS; i++) {
    const t0 = performance.now();
    await page.loadDevice({ isClear: true, hasParam: true });
    if (i >= 0) times.push(performance.now() - t0);
    if (Object.keys(data.info).length === 0) throw new Error('the load read nothing');
    await new Promise((r) => setTimeout(r, 200));
  }
  report(`full load of ${loadModel.code}: ${groups.length} groups, ${interval} ms apart`, groups.length * interval, times);
});

const saveModel = largest((d) => Object.keys(d.commands?.save?.valueKeys ?? {}).length);
await session(saveModel, async () => {
  const data = page.useDeviceDataStore();
  await page.loadDevice({ isClear: true, hasParam: true });
  // Every savable key gets a value: the loaded one, else a one-field record.
  for (const key of page.savableKeys()) if (!(key in data.param)) data.param[key] = { a: '1' };
  const { interval, timeout } = page.saveOptions();
  const times = [];
  let keys = 0;
  for (let i = -1; i < RUNS; i++) {
    const params = await page.getChange();
    keys = Object.keys(params).length;
    const t0 = performance.now();
    const res = await page.writeAll({ params, timeout, interval });
    if (i >= 0) times.push(performance.now() - t0);
    if (Object.keys(res.fail).length) throw new Error(`keys failed: ${Object.keys(res.fail).join(', ')}`);
    await new Promise((r) => setTimeout(r, 200));
  }
  report(`save of every key of ${saveModel.code}: ${keys} keys, ${interval} ms apart`, keys * interval, times);
});
