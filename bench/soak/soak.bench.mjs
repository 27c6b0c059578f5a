// Soak figures: the real host with its page listening, fed (a) device text on
// a pseudo-terminal the page opened as a serial port (open, read, listen: the
// calls of the page's serial client), the far side writing as fast as the
// line takes it, an amount standing for many hours at 115200 baud; then (b) a
// TCP peer sending as fast as loopback allows for a set time. Meanwhile the
// page issues a cheap command (the TCP client's status) every 100 ms and keeps
// the slowest answer. Prints the memory of the host and of its web process at
// start, peak and end, and the slowest answer; asserts nothing.
//
// Run: node bench/soak/soak.bench.mjs  (VELANTOR_BUILD_DIR as for the tests;
// without a display it runs itself under xvfb-run).
//   SOAK_SERIAL_MB  device text through the serial port (default 1024: ~25.9 h at 115200 baud,
//                   a day of device log)
//   SOAK_TCP_S      seconds of the full-speed TCP peer (default 60)
//   SOAK_SETTLE_S   seconds left idle before the start and end figures (default 5)
// Goal: memory at the end within 20 MB of the start, the web process bounded,
// no command answer slower than 500 ms.
import { spawn, spawnSync } from 'node:child_process';
import readline from 'node:readline';
import { fileURLToPath } from 'node:url';
import { requires, waitFor } from '../../tests/lib/env.mjs';
import { App } from '../../tests/lib/app.mjs';
import { end, rss, track, webPids } from '../../tests/lib/processes.mjs';
import { TcpPeer } from '../../tests/lib/tcp.mjs';

if (!process.env.DISPLAY && !process.env.WAYLAND_DISPLAY && !process.env.VELANTOR_BENCH_NO_XVFB) {
  const run = spawnSync('xvfb-run', ['-a', '-s', '-screen 0 1920x1080x24', process.execPath, fileURLToPath(import.meta.url)], {
    stdio: 'inherit',
    env: { ...process.env, VELANTOR_BENCH_NO_XVFB: '1' },
  });
  process.exit(run.status ?? 1);
}

const missing = requires('app', 'webdriver', 'display', 'python3');
if (missing) {
  console.error(`soak benchmark: ${missing}`);
  process.exit(1);
}

const MB = 1 << 20;
const SERIAL_BYTES = Math.round(Number(process.env.SOAK_SERIAL_MB || 1024) * MB);
const TCP_MS = Number(process.env.SOAK_TCP_S || 60) * 1000;
const SETTLE_MS = Number(process.env.SOAK_SETTLE_S || 5) * 1000;
const LINE_RATE = 11520; // bytes a second at 115200 baud, 8N1
const DRAIN_LIMIT_MS = 30 * 60_000;

// The device: a pseudo-terminal whose far side writes numbered log lines as
// fast as the line takes them once told how many bytes, and says when done.
const DEVICE = `
import json, os, sys, threading, time, tty
master, slave = os.openpty()
tty.setraw(slave)
def drain():
    while True:
        try:
            if not os.read(master, 65536): return
        except OSError:
            return
threading.Thread(target=drain, daemon=True).start()
print(json.dumps({"path": os.ttyname(slave)}), flush=True)
total = int(sys.stdin.readline())
lines = b"".join(b"[%08d] gps fix=3 sats=11 lat=52.520008 lon=13.404954 spd=047 can rpm=2110 tmp=88\\r\\n" % i for i in range(800))
t0 = time.monotonic()
n = 0
while n < total:
    n += os.write(master, memoryview(lines)[: min(len(lines), total - n)])
print(json.dumps({"wrote": n, "s": time.monotonic() - t0}), flush=True)
sys.stdin.readline()
`;

function startDevice() {
  const child = track(spawn('python3', ['-c', DEVICE], { stdio: ['pipe', 'pipe', 'inherit'] }));
  const said = [];
  let wake = () => {};
  readline.createInterface({ input: child.stdout }).on('line', (l) => {
    said.push(JSON.parse(l));
    wake();
  });
  const next = () =>
    new Promise((resolve, reject) => {
      const check = () => (said.length ? resolve(said.shift()) : child.exitCode !== null ? reject(new Error('device ended')) : (wake = check));
      check();
    });
  return { child, next };
}

const mb = (b) => `${(b / MB).toFixed(0)} MB`;
const hours = (bytes) => (bytes / LINE_RATE / 3600).toFixed(1);

const device = startDevice();
const { path: ttyPath } = await device.next();
const peer = await TcpPeer.start();
const app = await App.start({ env: { VELANTOR_EXTRA_SERIAL_PORTS: ttyPath } });
let code = 0;
try {
  await app.ready();
  const [host] = app.pids();
  if (!host) throw new Error('the host is not running');
  const sample = () => ({ host: rss(host), web: webPids(host).reduce((s, p) => s + rss(p), 0) });
  const webFound = webPids(host).length > 0;

  // The page: counts the bytes of both sources, and times a status command every 100 ms.
  await app.browser.execute((readEvent) => {
    const K = window.__KORBI__;
    const soak = (window.__soak = { serial: 0, tcp: 0, slowest: 0, answers: 0, failed: 0, pending: new Map(), late: 0, seq: 0 });
    soak.stops = [
      K.listen(readEvent, (e) => (soak.serial += e.payload.length)),
      K.listen('socket://data', (e) => (soak.tcp += e.payload.data.length)),
    ];
    let due = performance.now() + 100;
    soak.timer = setInterval(() => {
      const now = performance.now();
      soak.late = Math.max(soak.late, now - due);
      due = now + 100;
      const id = soak.seq++;
      soak.pending.set(id, now);
      K.invoke('plugin:socket|get_tcp_client_status').then(
        () => {},
        () => soak.failed++,
      ).finally(() => {
        soak.slowest = Math.max(soak.slowest, performance.now() - now);
        soak.answers++;
        soak.pending.delete(id);
      });
    }, 100);
  }, `plugin-serialport-read-${ttyPath.replace(/[-/:_.]/g, '_')}`);
  const page = () =>
    app.browser.execute(() => {
      const s = window.__soak;
      const oldest = Math.min(performance.now(), ...s.pending.values());
      return { serial: s.serial, tcp: s.tcp, slowest: Math.max(s.slowest, performance.now() - oldest), answers: s.answers, failed: s.failed, late: s.late };
    });

  await new Promise((r) => setTimeout(r, SETTLE_MS));
  const start = sample();
  const peak = { ...start };
  const sampler = setInterval(() => {
    const now = sample();
    peak.host = Math.max(peak.host, now.host);
    peak.web = Math.max(peak.web, now.web);
  }, 100);

  // (a) A day's device log, compressed in time.
  const opened = await app.call('plugin:serialport|open', { path: ttyPath, baudRate: 115200 });
  if (opened.err !== undefined) throw new Error(`open: ${JSON.stringify(opened.err)}`);
  const reading = await app.call('plugin:serialport|read', { path: ttyPath });
  if (reading.err !== undefined) throw new Error(`read: ${JSON.stringify(reading.err)}`);
  let t0 = performance.now();
  device.child.stdin.write(`${SERIAL_BYTES}\n`);
  const wrote = await device.next();
  await waitFor(async () => (await page()).serial >= SERIAL_BYTES, { timeout: DRAIN_LIMIT_MS, every: 250, what: 'the device text at the page' });
  const serialMs = performance.now() - t0;
  const serialSlowest = (await page()).slowest;
  await app.call('plugin:serialport|close', { path: ttyPath });
  const afterSerial = sample();

  // (b) A full-speed TCP peer.
  for (const cmd of ['create_tcp_client', 'connect_tcp_client']) {
    const r = await app.call(`plugin:socket|${cmd}`, cmd === 'create_tcp_client' ? { payload: { host: '127.0.0.1', port: peer.port } } : {});
    if (r.err !== undefined) throw new Error(`${cmd}: ${JSON.stringify(r.err)}`);
  }
  await waitFor(() => peer.socket, { what: 'the connection' });
  const block = Buffer.alloc(64 * 1024, 'tcp relay data 0123456789abcdef\n');
  let tcpSent = 0;
  t0 = performance.now();
  while (performance.now() - t0 < TCP_MS) {
    if (!peer.socket.write(block)) await new Promise((r) => peer.socket.once('drain', r));
    tcpSent += block.length;
  }
  const sendMs = performance.now() - t0;
  await waitFor(async () => (await page()).tcp >= tcpSent, { timeout: DRAIN_LIMIT_MS, every: 250, what: 'the TCP data at the page' });
  const tcpMs = performance.now() - t0;
  await app.call('plugin:socket|destroy_tcp_client');

  await new Promise((r) => setTimeout(r, SETTLE_MS));
  clearInterval(sampler);
  const endAt = sample();
  const seen = await page();

  const fmt = (o) => `host ${mb(o.host)}` + (webFound ? `, web process ${mb(o.web)}` : '');
  console.log(
    `serial: ${mb(SERIAL_BYTES)} of device text (${hours(SERIAL_BYTES)} h at 115200 baud) in ${(serialMs / 1000).toFixed(1)} s` +
      ` (${(SERIAL_BYTES / MB / (serialMs / 1000)).toFixed(1)} MB/s; the device wrote ${mb(wrote.wrote)} in ${wrote.s.toFixed(1)} s), ${seen.serial} bytes at the page`,
  );
  console.log(
    `tcp: ${mb(tcpSent)} sent at full speed for ${(sendMs / 1000).toFixed(1)} s (${(tcpSent / MB / (sendMs / 1000)).toFixed(1)} MB/s),` +
      ` all at the page after ${(tcpMs / 1000).toFixed(1)} s, ${seen.tcp} bytes at the page`,
  );
  if (!webFound) console.log('web process: not found among the host\'s descendants (WebKitWebProcess); its memory is not shown');
  console.log(`memory: start ${fmt(start)}; peak ${fmt(peak)}; after the serial part ${fmt(afterSerial)}; end ${fmt(endAt)}`);
  console.log(
    `memory at the end: host ${endAt.host >= start.host ? '+' : ''}${((endAt.host - start.host) / MB).toFixed(1)} MB` +
      (webFound ? `, web process ${endAt.web >= start.web ? '+' : ''}${((endAt.web - start.web) / MB).toFixed(1)} MB` : '') +
      ' against the start (goal: host within 20 MB, web process bounded)',
  );
  console.log(
    `commands: ${seen.answers} status answers every 100 ms (${seen.failed} refused), slowest ${seen.slowest.toFixed(0)} ms` +
      ` (${serialSlowest.toFixed(0)} ms during the serial part)` +
      ` (goal: none over 500 ms); page timer late by up to ${seen.late.toFixed(0)} ms`,
  );
} catch (e) {
  console.error(`soak benchmark failed: ${e.stack ?? e}\napplication log (end):\n${app.log().slice(-3000)}`);
  code = 1;
} finally {
  await app.close().catch((e) => console.error(String(e)));
  await peer.stop();
  device.child.stdin.end();
  await end(device.child.pid);
}
process.exit(code);
