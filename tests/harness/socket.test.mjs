// The TCP client service end to end through velantor-harness against a
// loopback server: coded answers and events as the page sees them.
//
// Run: node --test tests/harness/socket.test.mjs
// The harness is taken from $VELANTOR_BUILD_DIR (default <repo>/build).
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { requires } from '../lib/env.mjs';
import { Harness } from '../lib/harness.mjs';
import { RefusedPort, TcpPeer } from '../lib/tcp.mjs';

const skip = requires('harness', 'python3');

// One harness; `call` sends a TCP client command and gives its answer line;
// `events` are the socket events so far, in order.
async function startHarness() {
  const h = await Harness.start();
  const socketEvents = () => h.events.filter((e) => e.event.startsWith('socket://'));
  return {
    call: (cmd, args = {}) => h.call(`plugin:socket|${cmd}`, args),
    get events() {
      return socketEvents();
    },
    eventually: (check, what) => h.until(check, what),
    stop: async () => (await h.stop())?.code,
  };
}

async function echoServer() {
  const peer = await TcpPeer.start({ echo: true });
  return { port: peer.port, close: () => peer.stop() };
}

test('create, connect, emit, data, status, disconnect and destroy give their coded answers', { skip }, async () => {
  const server = await echoServer();
  const h = await startHarness();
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
  // A port held so that it refuses (one only found free could be taken meanwhile).
  const refusing = await RefusedPort.start();
  const h = await startHarness();
  try {
    await h.call('create_tcp_client', { payload: { host: '127.0.0.1', port: refusing.port } });
    const refused = await h.call('connect_tcp_client');
    assert.equal(refused.err.code, 502);
    assert.match(refused.err.message, /^Connection failed: .*Connection refused \(os error 111\)/);
    await h.eventually(() => h.events.some((e) => e.event === 'socket://error'), 'error event');

    const notConnected = await h.call('emit_tcp_client', { data: [1] });
    assert.deepEqual(notConnected.err, { code: 409, message: 'Not connected: No active write stream available', data: null });

    const bad = await h.call('create_tcp_client', { payload: { host: '127.0.0.1' } });
    assert.equal(bad.err, 'invalid args `payload` for command `create_tcp_client`: missing field `port`');
  } finally {
    try {
      assert.equal(await h.stop(), 0);
    } finally {
      await refusing.stop();
    }
  }
});
