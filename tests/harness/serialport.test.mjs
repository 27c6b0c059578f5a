// The serial port service end to end through velantor-harness, on
// pseudo-terminals whose far side a small python3 relay plays: bytes the test
// writes to the relay's stdin go into the terminal, bytes the service writes
// come out on the relay's stdout.
//
// Run: node --test tests/harness/serialport.test.mjs
// The harness is taken from $VELANTOR_BUILD_DIR (default <repo>/build); the
// tests are skipped when it has not been built or python3 is missing.
import { describe, test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { spawn, spawnSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import readline from 'node:readline';
import { fileURLToPath } from 'node:url';

const repo = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '..', '..');
const buildDir = process.env.VELANTOR_BUILD_DIR || path.join(repo, 'build');
const harnessBin = path.join(buildDir, 'velantor-harness');
const LIMIT_MS = 30_000;

function whyNot() {
  if (!fs.existsSync(harnessBin)) {
    return `velantor-harness not found at ${harnessBin}: build it first, or point VELANTOR_BUILD_DIR at a build folder`;
  }
  if (spawnSync('python3', ['-c', 'import os, tty'], { stdio: 'ignore' }).status !== 0) {
    return 'python3 is needed to play the far side of the pseudo-terminals';
  }
  return false;
}
const skip = whyNot();

// Opens a pseudo-terminal, prints its terminal path on the first line of
// stdout, then relays: stdin -> master, master -> stdout. Ends when stdin ends
// and everything from it went into the terminal.
const RELAY = String.raw`
import os, select, sys, tty
m, s = os.openpty()
tty.setraw(s)
os.set_blocking(m, False)
inp, out = sys.stdin.fileno(), sys.stdout.fileno()
os.write(out, (os.ttyname(s) + "\n").encode())
pending, eof = b"", False
while not (eof and not pending):
    rl = [m] + ([] if eof or len(pending) > (1 << 20) else [inp])
    r, w, _ = select.select(rl, [m] if pending else [], [])
    if m in r:
        try:
            data = os.read(m, 65536)
        except (BlockingIOError, InterruptedError):
            data = b""
        view = memoryview(data)
        while view:
            view = view[os.write(out, view):]
    if m in w:
        try:
            pending = pending[os.write(m, pending):]
        except BlockingIOError:
            pass
    if inp in r:
        data = os.read(inp, 65536)
        pending += data
        eof = not data
`;

// Resolves when `check()` is true, re-checking on every `signal` call; fails
// after LIMIT_MS with `what`.
class Waiters {
  constructor() {
    this.list = new Set();
  }
  signal() {
    for (const w of [...this.list]) w();
  }
  until(check, what) {
    if (check()) return Promise.resolve();
    return new Promise((resolve, reject) => {
      const w = () => {
        if (!check()) return;
        clearTimeout(timer);
        this.list.delete(w);
        resolve();
      };
      const timer = setTimeout(() => {
        this.list.delete(w);
        reject(new Error(`timed out waiting for ${what()}`));
      }, LIMIT_MS);
      this.list.add(w);
    });
  }
}

class FarSide {
  static async start() {
    const side = new FarSide(spawn('python3', ['-c', RELAY], { stdio: ['pipe', 'pipe', 'pipe'] }));
    await side.waiters.until(() => side.path !== null, () => `the relay's terminal path (stderr: ${side.stderr})`);
    return side;
  }

  constructor(child) {
    this.child = child;
    this.path = null;
    this.head = Buffer.alloc(0);
    this.chunks = [];
    this.size = 0;
    this.stderr = '';
    this.waiters = new Waiters();
    this.exited = new Promise((resolve) => child.on('exit', resolve));
    child.stderr.on('data', (d) => (this.stderr += d));
    child.stdout.on('data', (d) => {
      if (this.path === null) {
        this.head = Buffer.concat([this.head, d]);
        const nl = this.head.indexOf(10);
        if (nl < 0) return;
        this.path = this.head.subarray(0, nl).toString();
        d = this.head.subarray(nl + 1);
      }
      if (d.length) {
        this.chunks.push(d);
        this.size += d.length;
      }
      this.waiters.signal();
    });
  }

  write(bytes) {
    this.child.stdin.write(Buffer.from(bytes));
  }

  // Everything the service wrote so far.
  received() {
    return Buffer.concat(this.chunks);
  }

  async receive(count) {
    await this.waiters.until(() => this.size >= count, () => `${count} bytes on ${this.path}, got ${this.size}`);
    return this.received();
  }

  async stop() {
    this.child.stdin.end();
    const t = setTimeout(() => this.child.kill('SIGKILL'), 5000);
    await this.exited;
    clearTimeout(t);
  }
}

// One harness process in a temporary folder of its own.
class Harness {
  static start(env) {
    const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'velantor-serial-'));
    const bin = path.join(dir, 'velantor-harness');
    fs.copyFileSync(harnessBin, bin);
    fs.chmodSync(bin, 0o755);
    return new Harness(dir, spawn(bin, [], { cwd: dir, stdio: ['pipe', 'pipe', 'pipe'], env: { ...process.env, ...env } }));
  }

  constructor(dir, child) {
    this.dir = dir;
    this.child = child;
    this.nextId = 1;
    this.answers = new Map();
    this.events = [];
    this.stderr = '';
    this.waiters = new Waiters();
    this.exited = new Promise((resolve) => child.on('exit', (code, signal) => resolve({ code, signal })));
    child.stderr.on('data', (d) => {
      this.stderr += d;
      this.waiters.signal();
    });
    readline.createInterface({ input: child.stdout }).on('line', (line) => {
      const msg = JSON.parse(line);
      if ('id' in msg) this.answers.set(msg.id, { ...msg, raw: line });
      else if ('event' in msg) this.events.push(msg);
      this.waiters.signal();
    });
  }

  // Resolves with the answer: {ok} or {err}, and the raw line.
  async call(cmd, args = {}) {
    const id = this.nextId++;
    this.child.stdin.write(JSON.stringify({ id, window: 'main', cmd: `plugin:serialport|${cmd}`, args }) + '\n');
    await this.waiters.until(() => this.answers.has(id), () => `the answer to ${cmd} ${JSON.stringify(args)}`);
    const a = this.answers.get(id);
    this.answers.delete(id);
    return a;
  }

  async ok(cmd, args) {
    const a = await this.call(cmd, args);
    assert.ok('ok' in a, `${cmd} ${JSON.stringify(args)} failed: ${JSON.stringify(a.err)}`);
    return a.ok;
  }

  async err(cmd, args) {
    const a = await this.call(cmd, args);
    assert.ok('err' in a, `${cmd} ${JSON.stringify(args)} succeeded: ${JSON.stringify(a.ok)}`);
    return a.err;
  }

  named(name) {
    return this.events.filter((e) => e.event === name);
  }

  // The bytes of the read events named `name`, in the order they came.
  bytesOf(name) {
    return Buffer.from(this.named(name).flatMap((e) => e.payload));
  }

  async receive(name, count) {
    await this.waiters.until(() => this.bytesOf(name).length >= count, () => `${count} bytes in ${name} events, got ${this.bytesOf(name).length}`);
    return this.bytesOf(name);
  }

  // Waits until the service's progress output holds `line` `times` times.
  async line(line, times = 1) {
    const count = () => this.stderr.split('\n').filter((l) => l === line).length;
    await this.waiters.until(() => count() >= times, () => `"${line}" x${times} in the harness output:\n${this.stderr}`);
  }

  async stop() {
    this.child.stdin.end();
    let timer;
    const limit = new Promise((resolve) => (timer = setTimeout(() => resolve(null), LIMIT_MS)));
    const result = await Promise.race([this.exited, limit]);
    clearTimeout(timer);
    if (result === null) this.child.kill('SIGKILL');
    fs.rmSync(this.dir, { recursive: true, force: true });
    return result;
  }
}

const eventId = (p) => p.replace(/[-/:_.]/g, '_');
const readEvent = (p) => `plugin-serialport-read-${eventId(p)}`;
const errorEvent = (p) => `plugin-serialport-error-${eventId(p)}`;
// Every byte value, then a long run that is not a multiple of anything.
const pattern = (n, seed) => Buffer.from(Array.from({ length: n }, (_, i) => (i < 256 ? i : (i * 167 + seed) & 0xff)));

describe('serial port service through the harness', { skip }, () => {
  let h, a, b;
  before(async () => {
    [a, b] = await Promise.all([FarSide.start(), FarSide.start()]);
    h = Harness.start({ VELANTOR_EXTRA_SERIAL_PORTS: `${a.path}:${b.path}` });
  });
  after(async () => {
    const end = h ? await h.stop() : null;
    await Promise.all([a?.stop(), b?.stop()]);
    assert.deepEqual(end, { code: 0, signal: null }, `harness stderr:\n${h?.stderr}`);
  });

  test('available_ports lists the terminals named in the environment', async () => {
    const answer = await h.call('available_ports');
    assert.ok(Array.isArray(answer.ok), answer.raw);
    // The machine's own ports come first; the extra ones last, in their order.
    assert.deepEqual(answer.ok.slice(-2), [
      { port_name: a.path, port_type: 'Unknown' },
      { port_name: b.path, port_type: 'Unknown' },
    ]);
    assert.ok(answer.raw.includes(`{"port_name":"${a.path}","port_type":"Unknown"}`), answer.raw);
    for (const port of answer.ok) assert.deepEqual(Object.keys(port), ['port_name', 'port_type']);
  });

  test('bytes from the device arrive as read events, complete and in order', async () => {
    assert.equal(await h.ok('open', { path: a.path, baudRate: 115200 }), null);
    assert.equal(await h.ok('read', { path: a.path }), null);
    const sent = pattern(6000, 7);
    // In pieces of odd sizes, the way a device's output trickles in.
    for (let i = 0; i < sent.length; i += 997) a.write(sent.subarray(i, i + 997));
    const name = readEvent(a.path);
    assert.equal(name, `plugin-serialport-read-${a.path.replaceAll('/', '_')}`);
    const got = await h.receive(name, sent.length);
    assert.equal(got.length, sent.length);
    assert.ok(got.equals(sent), 'the bytes differ from what the device sent');
    for (const e of h.named(name)) {
      assert.ok(e.payload.length > 0, 'an empty read event');
      assert.ok(e.payload.every((v) => Number.isInteger(v) && v >= 0 && v <= 255), JSON.stringify(e.payload.slice(0, 20)));
    }
    // Nothing under any other name for this port.
    assert.deepEqual(h.named(errorEvent(a.path)), []);
    assert.deepEqual(h.events.filter((e) => e.event.startsWith('plugin-serialport-') && e.event !== name), []);
  });

  test('write_binary and write reach the device exactly', async () => {
    const bytes = pattern(4096, 3);
    assert.equal(await h.ok('write_binary', { path: a.path, value: [...bytes] }), bytes.length);
    await h.line(`Write ${bytes.length} bytes to serial port: ${a.path}`);
    assert.equal(await h.ok('write', { path: a.path, value: 'héllo 端口' }), Buffer.byteLength('héllo 端口'));
    assert.equal(await h.ok('write_binary', { path: a.path, value: [] }), 0);
    const expected = Buffer.concat([bytes, Buffer.from('héllo 端口')]);
    const got = await a.receive(expected.length);
    assert.ok(got.equals(expected), `the device got ${got.length} bytes that differ from the ${expected.length} written`);
  });

  test('close answers null, also for a port that is not open, and the port is gone afterwards', async () => {
    assert.equal(await h.ok('close', { path: a.path }), null);
    await h.line(`Close serial port: ${a.path}`);
    await h.line(`Stop reading data from serial port: ${a.path}`);
    assert.equal(await h.ok('close', { path: a.path }), null);
    assert.equal(await h.err('write_binary', { path: a.path, value: [1] }), 'Serial Port not found!');
    assert.equal(await h.err('read', { path: a.path }), 'Serial Port not found!');
    // The port can be opened again.
    assert.equal(await h.ok('open', { path: a.path, baudRate: 9600 }), null);
  });

  test('close_all stops the readers and closes every port', async () => {
    assert.equal(await h.ok('open', { path: b.path, baudRate: 115200 }), null);
    assert.equal(await h.ok('read', { path: b.path, timeout: 0 }), null);
    b.write([0x80, 0xff, 0x00, 0x41]);
    assert.deepEqual([...(await h.receive(readEvent(b.path), 4))], [0x80, 0xff, 0x00, 0x41]);
    assert.equal(await h.ok('close_all'), null);
    await h.line('Sent stop signal to read thread.', 2);  // one for a's first reader at its close, one now
    await h.line('Close all serial ports');
    await h.line(`Stop reading data from serial port: ${b.path}`);
    for (const p of [a.path, b.path]) assert.equal(await h.err('write', { path: p, value: 'x' }), 'Serial Port not found!');
    assert.equal(await h.ok('close_all'), null);
    await h.line('Close all serial ports', 2);
  });
});
