// The TCP client service end to end through velantor-harness against a
// loopback server: coded answers and events as the page sees them.
//
// Run: node --test tests/harness/socket.test.mjs
// The harness is taken from $VELANTOR_BUILD_DIR (default <repo>/build).
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import fs from 'node:fs';
import net from 'node:net';
import os from 'node:os';
import path from 'node:path';
import readline from 'node:readline';
import { fileURLToPath } from 'node:url';

const repo = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '..', '..');
const buildDir = process.env.VELANTOR_BUILD_DIR || path.join(repo, 'build');
const harnessBin = path.join(buildDir, 'velantor-harness');
const skip = !fs.existsSync(harnessBin) && `velantor-harness not found at ${harnessBin}`;
const LIMIT_MS = 30_000;

// One harness in a private folder; `call` sends a command and resolves with
// its answer line; `events` collects the socket events in order.
function startHarness() {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'velantor-socket-'));
  fs.copyFileSync(harnessBin, path.join(dir, 'velantor-harness'));
  const child = spawn(path.join(dir, 'velantor-harness'), [], { stdio: ['pipe', 'pipe', 'ignore'] });
  const pending = new Map();
  const events = [];
  let waiters = [];
  readline.createInterface({ input: child.stdout }).on('line', (text) => {
    const msg = JSON.parse(text);
    if (msg.event) {
      if (msg.event.startsWith('socket://')) events.push(msg);
      waiters = waiters.filter((w) => !w());
    } else if (pending.has(msg.id)) {
      pending.get(msg.id)(msg);
      pending.delete(msg.id);
    }
  });
  let next = 1;
  const call = (cmd, args = {}) =>
    new Promise((resolve) => {
      const id = next++;
      pending.set(id, resolve);
      child.stdin.write(JSON.stringify({ id, cmd: `plugin:socket|${cmd}`, args }) + '\n');
    });
  const eventually = (check, what) =>
    new Promise((resolve, reject) => {
      const timer = setTimeout(() => reject(new Error(`${what}: not seen in ${LIMIT_MS} ms`)), LIMIT_MS);
      const w = () => {
        if (!check()) return false;
        clearTimeout(timer);
        resolve();
        return true;
      };
      if (!w()) waiters.push(w);
    });
  const stop = async () => {
    child.stdin.end();
    const code = await new Promise((resolve) => child.on('exit', resolve));
    fs.rmSync(dir, { recursive: true, force: true });
    return code;
  };
  return { call, events, eventually, stop };
}

function echoServer() {
  return new Promise((resolve) => {
    const sockets = new Set();
    const server = net.createServer((s) => {
      sockets.add(s);
      s.on('data', (d) => s.write(d));
      s.on('close', () => sockets.delete(s));
    });
    server.listen(0, '127.0.0.1', () =>
      resolve({
        port: server.address().port,
        close: () => new Promise((r) => { for (const s of sockets) s.destroy(); server.close(r); }),
      }));
  });
}

test('create, connect, emit, data, status, disconnect and destroy give their coded answers', { skip }, async () => {
  const server = await echoServer();
  const h = startHarness();
  try {
    assert.deepEqual(await h.call('get_tcp_client_status'), {
      id: 1,
      ok: {
        code: 0,
        message: 'Success',
        data: { exists: false, state: 'disconnected', server_address: null, reconnect_count: 0, config: null },
      },
    });
    const created = await h.call('create_tcp_client', { payload: { host: '127.0.0.1', port: server.port } });
    assert.deepEqual(created.ok, { code: 0, message: 'TCP client created successfully', data: 'tcp_client' });

    const connected = await h.call('connect_tcp_client');
    assert.deepEqual(connected.ok, { code: 0, message: 'TCP client connected successfully', data: null });
    await h.eventually(() => h.events.some((e) => e.event === 'socket://connect'), 'connect event');

    // Bytes of every value, more than one read's worth: they come back whole
    // and in order, in events of at most 4096 bytes.
    const sent = Array.from({ length: 10000 }, (_, i) => (i * 7) % 256);
    const emitted = await h.call('emit_tcp_client', { data: sent });
    assert.deepEqual(emitted.ok, { code: 0, message: 'Data sent to TCP client successfully', data: null });
    const received = () => h.events.filter((e) => e.event === 'socket://data').flatMap((e) => e.payload.data);
    await h.eventually(() => received().length >= sent.length, 'echoed data');
    assert.deepEqual(received(), sent);
    for (const e of h.events.filter((x) => x.event === 'socket://data')) assert.ok(e.payload.data.length <= 4096);

    const status = await h.call('get_tcp_client_status');
    assert.equal(status.ok.code, 0);
    assert.equal(status.ok.data.exists, true);
    assert.equal(status.ok.data.state, 'connected');
    assert.equal(status.ok.data.server_address, `127.0.0.1:${server.port}`);
    assert.equal(status.ok.data.config.port, server.port);

    const disconnected = await h.call('disconnect_tcp_client');
    assert.deepEqual(disconnected.ok, { code: 0, message: 'TCP client disconnected successfully', data: null });
    await h.eventually(() => h.events.some((e) => e.event === 'socket://close'), 'close event');

    const destroyed = await h.call('destroy_tcp_client');
    assert.deepEqual(destroyed.ok, { code: 0, message: 'TCP client destroyed successfully', data: null });
    assert.equal((await h.call('get_tcp_client_status')).ok.data.exists, false);
  } finally {
    assert.equal(await h.stop(), 0);
    await server.close();
  }
});

test('failures are coded records; bad arguments are plain texts', { skip }, async () => {
  // A port nobody listens on.
  const free = await new Promise((resolve) => {
    const s = net.createServer().listen(0, '127.0.0.1', () => { const p = s.address().port; s.close(() => resolve(p)); });
  });
  const h = startHarness();
  try {
    await h.call('create_tcp_client', { payload: { host: '127.0.0.1', port: free } });
    const refused = await h.call('connect_tcp_client');
    assert.equal(refused.err.code, 502);
    assert.match(refused.err.message, /^Connection failed: .*Connection refused \(os error 111\)/);
    await h.eventually(() => h.events.some((e) => e.event === 'socket://error'), 'error event');

    const notConnected = await h.call('emit_tcp_client', { data: [1] });
    assert.deepEqual(notConnected.err, { code: 409, message: 'Not connected: No active write stream available', data: null });

    const bad = await h.call('create_tcp_client', { payload: { host: '127.0.0.1' } });
    assert.equal(bad.err, 'invalid args `payload` for command `create_tcp_client`: missing field `port`');
  } finally {
    assert.equal(await h.stop(), 0);
  }
});
