// Device link figures: how fast the port scan finds a device on 1 and 8
// pseudo-terminals, and what parsing a 64 KiB burst of device output costs.
// Prints figures; asserts nothing.
//
// Run: node bench/device/link.bench.mjs   (VELANTOR_BUILD_DIR as for the tests)
// Goals: device found within 100 ms of the first handshake written; parsing
// at 10 MB/s or more.
import { performance } from 'node:perf_hooks';
import { requires } from '../../tests/lib/env.mjs';
import { Devsim } from '../../tests/lib/devsim.mjs';
import { Harness } from '../../tests/lib/harness.mjs';
import { bundlePage } from '../../tests/lib/page.mjs';

const loadDeviceLink = () => bundlePage('src/device/nodeEntry.ts');

const ROUNDS = Number(process.env.BENCH_ROUNDS || 5);
const link = await loadDeviceLink();
link.setActivePinia(link.createPinia());
await link.startDeviceLink();

function stats(values) {
  const s = [...values].sort((a, b) => a - b);
  const pick = (q) => s[Math.min(s.length - 1, Math.floor(q * s.length))];
  return `median ${pick(0.5).toFixed(1)} ms, min ${s[0].toFixed(1)} ms, max ${s[s.length - 1].toFixed(1)} ms`;
}

async function scanRound(ptys) {
  // The answering device is the last of the list; the others stay silent.
  const sims = [];
  for (let i = 0; i < ptys; i++) sims.push(await Devsim.start(i === ptys - 1 ? [] : ['--silent']));
  const target = sims[ptys - 1].endpoint;
  const harness = await Harness.start({ env: { VELANTOR_EXTRA_SERIAL_PORTS: sims.map((s) => s.endpoint).join(':') } });
  const shell = harness.shell();
  let firstWrite = null;
  const slow = [];
  const timedShell = {
    ...shell,
    invoke: (cmd, args) => {
      if (firstWrite === null && cmd === 'plugin:serialport|write_binary' && args.path === target) firstWrite = performance.now();
      const t = performance.now();
      const p = shell.invoke(cmd, args);
      const note = () => {
        const ms = performance.now() - t;
        if (ms > 1000) slow.push(`${cmd} ${args.path ?? ''} took ${ms.toFixed(0)} ms`);
      };
      p.then(note, note);
      return p;
    },
  };
  link.setShell(timedShell);
  link.setSettingsReader(() => ({ allPortScan: true }));
  await shell.invoke('plugin:app|version').catch(() => {}); // the harness is up
  const stop = new AbortController();
  const guard = setTimeout(() => stop.abort(), 30_000);
  const t0 = performance.now();
  const found = await link.serialDevice.scan({ signal: stop.signal });
  const t1 = performance.now();
  clearTimeout(guard);
  await harness.stop();
  for (const s of sims) await s.stop();
  if (!found || found.portName !== target) throw new Error(`scan found ${JSON.stringify(found)}`);
  // Native commands that held the scan up (they are the service's, not the page's).
  for (const line of slow) console.log(`  slow: ${line}`);
  return { total: t1 - t0, afterHandshake: t1 - firstWrite };
}

function burst(size) {
  const parts = [];
  let n = 0;
  let len = 0;
  while (len < size) {
    const piece =
      n % 4 === 0
        ? `[LOG] gps fix ok sats=${n} 中文日志\r\n`
        : n % 4 === 1
          ? `*getinfo:g${n}#temp:36#runt:${n}#swver:KY7M_V1.0.3#name:司机卡终端*`
          : n % 4 === 2
            ? `*resp:OK#heart:${n}#gmt:8#lowv:error*`
            : `*resp:OK#reint:1,60,30+2,120,60#drivercard:1,张三,A1234567,20250101,x*`;
    parts.push(piece);
    len += piece.length;
    n++;
  }
  return parts.join('');
}

function parseFigures() {
  const { command, accumulating } = link;
  command.setVersion('kx762227');
  const text = burst(64 * 1024);
  const bytes = link.encodeGbk(text).length;
  const time = (fn, reps) => {
    fn();
    const t0 = performance.now();
    for (let i = 0; i < reps; i++) fn();
    return (performance.now() - t0) / reps;
  };
  const mbps = (ms) => (bytes / 1e6 / (ms / 1000)).toFixed(1);
  const resp = time(() => command.parseResponse({ data: text, id: 'heart' }), 20);
  const info = time(() => command.parseInfo({ data: text }), 20);
  const star = time(() => command.parseDeviceRequest({ data: text }), 20);
  const decode = time(() => link.decodeGbk(link.encodeGbk(text)), 20);
  // The same burst arriving in 1 KiB chunks, the parser running over all of
  // it at every chunk, as write-until does.
  const chunks = [];
  for (let i = 0; i < text.length; i += 1024) chunks.push(text.slice(i, i + 1024));
  const growing = time(() => {
    const p = accumulating((t) => command.parseResponse({ data: t, id: 'never' }));
    for (const c of chunks) p(c);
  }, 3);
  console.log(`parse of a ${(bytes / 1024).toFixed(0)} KiB burst (GBK bytes):`);
  console.log(`  parseResponse     ${resp.toFixed(2)} ms  ${mbps(resp)} MB/s`);
  console.log(`  parseInfo         ${info.toFixed(2)} ms  ${mbps(info)} MB/s`);
  console.log(`  parseDeviceRequest ${star.toFixed(2)} ms  ${mbps(star)} MB/s`);
  console.log(`  GBK encode+decode ${decode.toFixed(2)} ms  ${mbps(decode)} MB/s`);
  console.log(`  re-parsed at each of ${chunks.length} chunks: ${growing.toFixed(1)} ms in all`);
}

parseFigures();
const skip = requires('harness', 'devsim');
if (skip) {
  console.log(`scan figures skipped: ${skip}`);
} else {
  for (const ptys of [1, 8]) {
    const rounds = [];
    for (let i = 0; i < ROUNDS; i++) rounds.push(await scanRound(ptys));
    console.log(`scan with ${ptys} pty${ptys > 1 ? 's' : ''} (${ROUNDS} rounds):`);
    console.log(`  scan start to device found:     ${stats(rounds.map((r) => r.total))}`);
    console.log(`  first handshake to device found: ${stats(rounds.map((r) => r.afterHandshake))}`);
  }
}
process.exit(0);
