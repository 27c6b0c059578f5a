// The page's serial-port and TCP clients (bundled for node) against the
// native services in velantor-harness: serial ports are pseudo-terminals
// whose far side the test drives, TCP goes to a loopback peer.
//
// Run: node --test tests/page/
import { describe, test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { requires, waitFor } from '../lib/env.mjs';
import { Harness } from '../lib/harness.mjs';
import { PtySide } from '../lib/pty.mjs';
import { TcpPeer } from '../lib/tcp.mjs';
import { bundlePage } from '../lib/page.mjs';

const skip = requires('harness', 'page', 'python3');
const loadClients = () => bundlePage('src/device/link/nodeEntry.ts');
let page;

// Events of a heartbeat, with a wait for the next result of a given code.
function heartbeatLog() {
  const results = [];
  const errors = [];
  return {
    results,
    errors,
    callback: (event, value) => {
      if (event === 'result') results.push(value);
      if (event === 'error') errors.push(value);
    },
    async next(code, after = results.length) {
      await waitFor(() => results.slice(after).some((r) => r.code === code));
      return results.slice(after).find((r) => r.code === code);
    },
  };
}

// 200 numbered lines, written by the far side in chunks of uneven size.
function numberedLines() {
  const text = Array.from({ length: 200 }, (_, i) => `line ${String(i).padStart(3, '0')}\n`).join('');
  const bytes = [...Buffer.from(text, 'latin1')];
  const chunks = [];
  for (let at = 0, n = 1; at < bytes.length; n = (n % 97) + 13) {
    chunks.push(bytes.slice(at, at + n));
    at += n;
  }
  return { text, chunks };
}

describe('serial-port client', { skip }, () => {
  let harness;
  const sides = [];

  before(async () => {
    page ??= await loadClients();
    for (let i = 0; i < 3; i++) sides.push(await PtySide.start());
    harness = await Harness.start({ env: { VELANTOR_EXTRA_SERIAL_PORTS: sides.map((s) => s.path).join(':') } });
    page.setShell(harness.shell());
  });

  after(async () => {
    await page.SerialPortApi.closeAll().catch(() => {});
    const r = await harness?.stop();
    for (const s of sides) await s.stop();
    assert.equal(r?.code, 0, harness?.stderr);
  });

  test('the ports of the environment are listed', async () => {
    const ports = await page.SerialPortApi.available_ports();
    for (const s of sides) assert.ok(ports.some((p) => p.port_name === s.path), JSON.stringify(ports));
  });

  test('open, write text and bytes, read what the far side writes in order', async () => {
    const [side] = sides;
    const client = new page.SerialPortApi({ path: side.path, baudRate: 115200, encoding: 'gbk' });
    await client.open();
    assert.equal(client.isOpen, true);
    assert.equal(client.readEvent, `plugin-serialport-read-${page.portEventId(side.path)}`);
    try {
      // Page to device: text goes out as UTF-8, bytes as they are.
      const notes = [];
      assert.equal(await client.write('*tool#*', { callback: (...e) => notes.push(e[0]) }), 7);
      assert.equal(await client.write([0, 1, 0x7f, 0x80, 0xff]), 5);
      assert.equal(await client.write('终端'), 6);
      const expected = [...Buffer.from('*tool#*'), 0, 1, 0x7f, 0x80, 0xff, ...Buffer.from('终端', 'utf8')];
      await waitFor(() => side.count >= expected.length);
      assert.deepEqual([...side.received], expected);
      assert.deepEqual(notes, ['write']);

      // Device to page: every byte arrives, in order, to every subscriber.
      const raw = [];
      const decoded = [];
      const stopRaw = await client.listen((bytes) => raw.push(...bytes), false);
      await client.onData((text) => decoded.push(text));
      const { text, chunks } = numberedLines();
      for (const c of chunks) await side.write(c);
      await waitFor(() => raw.length >= text.length);
      assert.equal(Buffer.from(raw).toString('latin1'), text);
      await waitFor(() => decoded.join('').length >= text.length);
      assert.equal(decoded.join(''), text);

      // A GBK character cut between two writes arrives whole to a decoding subscriber.
      stopRaw();
      decoded.length = 0;
      const gbk = [...page.encodeGbk('*shake:司机卡终端*')];
      await side.write(gbk.slice(0, 10));
      await new Promise((r) => setTimeout(r, 150));
      await side.write(gbk.slice(10));
      await waitFor(() => decoded.join('').endsWith('*'));
      assert.equal(decoded.join(''), '*shake:司机卡终端*');
      assert.equal(raw.length, text.length, 'an ended subscription hears nothing more');
    } finally {
      await client.close();
    }
    assert.equal(client.isOpen, false);
    assert.equal(client.unListenFnObj.size, 0);
    assert.equal(client.errorListener.size, 0);
    await assert.rejects(client.write('x'), { message: `Impossible to write to ${side.path}` });
  });

  test('write-until sends once and takes the reply the far side gives', async () => {
    const [side] = sides;
    const client = new page.SerialPortApi({ path: side.path, baudRate: 115200 });
    await client.open();
    try {
      const before = side.count;
      const pending = client.writeUntil({
        data: '*shake#*',
        encoding: 'utf-8',
        interval: 50,
        timeout: 10_000,
        fn: (() => {
          let seen = '';
          return (t) => {
            seen += t;
            return seen.includes('*shake:OK*') ? { code: 0, message: 'ok', data: seen } : { code: 4, message: 'waiting' };
          };
        })(),
      });
      await waitFor(() => side.count >= before + 8);
      await side.write('noise*shak');
      await side.write('e:OK*');
      const r = await pending;
      assert.equal(r.data, 'noise*shake:OK*');
      assert.equal(side.received.subarray(before).toString(), '*shake#*');
    } finally {
      await client.close();
    }
  });

  test('heartbeat: silence is reported every timeout, a reply clears it', async () => {
    const [, side] = sides;
    const client = new page.SerialPortApi({ path: side.path, baudRate: 115200 });
    await client.open();
    const log = heartbeatLog();
    try {
      const cancel = await client.heartbeat({ message: 'ping', interval: 100, timeout: 800, callback: log.callback });
      assert.equal(client.heartBeatTimer.size, 1);
      // The far side stays silent: the watchdog reports, and again.
      const first = await log.next(1);
      assert.deepEqual(first, { code: 1, message: 'heartbeat timeout', data: null });
      await log.next(1);
      // ...while the pings go on.
      await waitFor(() => /^(ping){3,}$/.test(side.text()));
      // One answer is accepted; then silence is reported again.
      const mark = log.results.length;
      await side.write('pong');
      const ok = await log.next(0, mark);
      assert.equal(ok.message, 'Heartbeat success');
      await log.next(1, log.results.indexOf(ok) + 1);
      cancel();
      assert.equal(client.heartBeatTimer.size, 0);
      // A cancelled heartbeat sends nothing more (a ping already on its way
      // to the service when it was cancelled may still land).
      const sent = side.count;
      await new Promise((r) => setTimeout(r, 400));
      assert.ok(side.count - sent <= 'ping'.length, side.text().slice(sent - 8));
      assert.deepEqual(log.errors, []);
    } finally {
      await client.close();
    }
  });

  test('close-all closes every port, and every client knows it', async () => {
    const clients = sides.map((s) => new page.SerialPortApi({ path: s.path, baudRate: 9600 }));
    for (const c of clients) await c.open();
    const heard = clients.map(() => []);
    for (const [i, c] of clients.entries()) await c.listen((b) => heard[i].push(...b), false);
    const log = heartbeatLog();
    await clients[0].heartbeat({ message: 'ping', interval: 100, timeout: 60_000, callback: log.callback });
    await waitFor(() => sides[0].text().includes('ping'));

    await page.SerialPortApi.closeAll();
    for (const [i, c] of clients.entries()) {
      assert.equal(c.isOpen, false, `client ${i}`);
      assert.equal(c.unListenFnObj.size + c.errorListener.size + c.heartBeatTimer.size, 0, `client ${i}`);
      await assert.rejects(c.write('x'), { message: `Impossible to write to ${sides[i].path}` });
    }
    // The ports are closed in the service too: writes there fail, bytes
    // from the far side reach nobody, and the heartbeat has stopped.
    await assert.rejects(harness.invoke('plugin:serialport|write', { path: sides[1].path, value: 'x' }));
    const sent = sides[0].count;
    for (const s of sides) await s.write('late');
    await new Promise((r) => setTimeout(r, 500));
    assert.deepEqual(heard, [[], [], []]);
    assert.equal(sides[0].count, sent);

    // Each port can be opened again.
    for (const c of clients) await c.open();
    const again = [];
    await clients[2].listen((b) => again.push(...b), false);
    await sides[2].write('again');
    await waitFor(() => again.length >= 5);
    for (const c of clients) await c.close();
  });

  test('a port that goes away closes its client', async () => {
    const side = sides[2];
    const client = new page.SerialPortApi({ path: side.path, baudRate: 115200 });
    await client.open();
    await client.listen(() => {});
    const errors = [];
    await client.onError((payload) => errors.push(payload));
    await side.hangup();
    await waitFor(() => !client.isOpen);
    assert.ok(errors.length >= 1 && typeof errors[0].message === 'string', JSON.stringify(errors));
    assert.equal(client.unListenFnObj.size + client.errorListener.size, 0);
  });
});

describe('TCP client', { skip }, () => {
  let harness;
  let peer;

  before(async () => {
    page ??= await loadClients();
    peer = await TcpPeer.start();
    harness = await Harness.start();
    page.setShell(harness.shell());
  });

  after(async () => {
    const r = await harness?.stop();
    await peer?.stop();
    assert.equal(r?.code, 0, harness?.stderr);
  });

  test('create, connect, write and read in order; a second object adopts the live client', async () => {
    const { TcpClientApi, TcpClientState } = page;
    const client = new TcpClientApi();
    await client.initialize();
    assert.equal(client.isCreated, false);
    await client.create({ host: '127.0.0.1', port: peer.port, autoReconnect: false });
    await client.connect();
    assert.equal(client.state, TcpClientState.Connected);
    await waitFor(() => peer.socket);

    assert.equal(await client.write('abc'), 3);
    assert.equal(await client.write(new Uint8Array([0, 0xff])), 2);
    assert.equal(await client.write('终'), 3);
    await waitFor(() => peer.count >= 8);
    assert.deepEqual([...peer.received], [97, 98, 99, 0, 0xff, ...Buffer.from('终')]);

    const got = [];
    await client.listen('data', (payload) => got.push(...payload.data));
    const { text, chunks } = numberedLines();
    for (const c of chunks) await peer.write(c);
    await waitFor(() => got.length >= text.length);
    assert.equal(Buffer.from(got).toString('latin1'), text);

    // The page's object of another start-up takes over the service's client.
    const other = new TcpClientApi();
    await waitFor(() => other._initialized && other.isCreated);
    assert.equal(other.state, TcpClientState.Connected);
    assert.equal(other.getConfig().port, peer.port);
    assert.equal(await client.getStatus(), TcpClientState.Connected);

    await client.disconnect();
    assert.equal(client.state, TcpClientState.Disconnected);
    await client.destroy();
    assert.equal(client.state, TcpClientState.Closed);
    assert.equal(client.isCreated, false);
    await assert.rejects(client.listen('data', () => {}), { message: 'TCP client not created' });
    await assert.rejects(client.write('x'), { message: 'Failed to write data: Error: TCP client not created' });
    assert.equal(await client.getStatus(), TcpClientState.Disconnected);
  });

  test('heartbeat: silence and a peer gone quiet are reported, a reply clears it', async () => {
    const { TcpClientApi } = page;
    const client = new TcpClientApi();
    await client.initialize();
    await client.create({ host: '127.0.0.1', port: peer.port, autoReconnect: false });
    await client.connect();
    await waitFor(() => peer.sockets.length === 2);
    const start = peer.count;
    const log = heartbeatLog();
    const cancel = await client.heartbeat({ message: 'ping', interval: 100, timeout: 800, callback: log.callback });
    try {
      assert.deepEqual(await log.next(1), { code: 1, message: 'heartbeat timeout', data: null });
      await waitFor(() => /^(ping){3,}$/.test(peer.received.subarray(start).toString()));
      const mark = log.results.length;
      await peer.write('pong');
      const ok = await log.next(0, mark);
      assert.deepEqual(ok, { code: 0, message: 'Heartbeat success', data: 'pong' });
      // The peer closes the connection: the link shows only as silence.
      peer.socket.destroy();
      await log.next(1, log.results.indexOf(ok) + 1);
    } finally {
      cancel();
      await client.disconnect().catch(() => {});
      await client.destroy();
    }
    assert.equal(client.heartBeatTimer.size, 0);
  });
});
