// The serial port service end to end through velantor-harness, on
// pseudo-terminals whose far side the test plays (tests/lib/pty.mjs).
//
// Run: node --test tests/harness/serialport.test.mjs
import { describe, test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { requires } from '../lib/env.mjs';
import { Harness } from '../lib/harness.mjs';
import { PtySide } from '../lib/pty.mjs';

const skip = requires('harness', 'python3');

const eventId = (p) => p.replace(/[-/:_.]/g, '_');
const readEvent = (p) => `plugin-serialport-read-${eventId(p)}`;
const errorEvent = (p) => `plugin-serialport-error-${eventId(p)}`;
// Every byte value, then a long run that is not a multiple of anything.
const pattern = (n, seed) => Buffer.from(Array.from({ length: n }, (_, i) => (i < 256 ? i : (i * 167 + seed) & 0xff)));

describe('serial port service through the harness', { skip }, () => {
  let h, a, b;
  before(async () => {
    [a, b] = await Promise.all([PtySide.start(), PtySide.start()]);
    h = await Harness.start({ env: { VELANTOR_EXTRA_SERIAL_PORTS: `${a.path}:${b.path}` } });
  });
  after(async () => {
    const end = h ? await h.stop() : null;
    await Promise.all([a?.stop(), b?.stop()]);
    assert.deepEqual(end, { code: 0, signal: null }, `harness stderr:\n${h?.stderr}`);
  });

  test('available_ports lists the terminals named in the environment', async () => {
    const answer = await h.call('plugin:serialport|available_ports');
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
    assert.equal(await h.ok('plugin:serialport|open', { path: a.path, baudRate: 115200 }), null);
    assert.equal(await h.ok('plugin:serialport|read', { path: a.path }), null);
    const sent = pattern(6000, 7);
    // In pieces of odd sizes, the way a device's output trickles in.
    for (let i = 0; i < sent.length; i += 997) await a.write(sent.subarray(i, i + 997));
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
    assert.equal(await h.ok('plugin:serialport|write_binary', { path: a.path, value: [...bytes] }), bytes.length);
    await h.line(`Write ${bytes.length} bytes to serial port: ${a.path}`);
    assert.equal(await h.ok('plugin:serialport|write', { path: a.path, value: 'héllo 端口' }), Buffer.byteLength('héllo 端口'));
    assert.equal(await h.ok('plugin:serialport|write_binary', { path: a.path, value: [] }), 0);
    const expected = Buffer.concat([bytes, Buffer.from('héllo 端口')]);
    const got = await a.receive(expected.length);
    assert.ok(got.equals(expected), `the device got ${got.length} bytes that differ from the ${expected.length} written`);
  });

  test('close answers null, also for a port that is not open, and the port is gone afterwards', async () => {
    assert.equal(await h.ok('plugin:serialport|close', { path: a.path }), null);
    await h.line(`Close serial port: ${a.path}`);
    await h.line(`Stop reading data from serial port: ${a.path}`);
    assert.equal(await h.ok('plugin:serialport|close', { path: a.path }), null);
    assert.equal(await h.err('plugin:serialport|write_binary', { path: a.path, value: [1] }), 'Serial Port not found!');
    assert.equal(await h.err('plugin:serialport|read', { path: a.path }), 'Serial Port not found!');
    // The port can be opened again.
    assert.equal(await h.ok('plugin:serialport|open', { path: a.path, baudRate: 9600 }), null);
  });

  test('close_all stops the readers and closes every port', async () => {
    assert.equal(await h.ok('plugin:serialport|open', { path: b.path, baudRate: 115200 }), null);
    assert.equal(await h.ok('plugin:serialport|read', { path: b.path, timeout: 0 }), null);
    await b.write([0x80, 0xff, 0x00, 0x41]);
    assert.deepEqual([...(await h.receive(readEvent(b.path), 4))], [0x80, 0xff, 0x00, 0x41]);
    assert.equal(await h.ok('plugin:serialport|close_all'), null);
    await h.line('Sent stop signal to read thread.', 2);  // one for a's first reader at its close, one now
    await h.line('Close all serial ports');
    await h.line(`Stop reading data from serial port: ${b.path}`);
    for (const p of [a.path, b.path]) assert.equal(await h.err('plugin:serialport|write', { path: p, value: 'x' }), 'Serial Port not found!');
    assert.equal(await h.ok('plugin:serialport|close_all'), null);
    await h.line('Close all serial ports', 2);
  });
});
