// The host stays up and loses nothing whatever a page, a careless user or
// the disk sends it: requests it cannot take, JSON past its limits, files
// that are not files, event names it must refuse, and blocking work that
// must not hold up the other services.
//
// Run: node --test tests/harness/hardening.test.mjs
import { describe, test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { requires } from '../lib/env.mjs';
import { Harness } from '../lib/harness.mjs';
import { PtySide } from '../lib/pty.mjs';
import { TcpPeer } from '../lib/tcp.mjs';

const skip = requires('harness', 'python3');

const nested = (depth) => '['.repeat(depth) + ']'.repeat(depth);

// Writes one raw line; resolves with the answer that carries `id` (null for
// a line whose id could not be read).
function raw(h, line, id) {
  return new Promise((resolve) => {
    h.pending.set(id, (msg) => resolve(msg));
    h.child.stdin.write(line + '\n');
  });
}

describe('requests the harness cannot take', { skip }, () => {
  test('each gets an error line of its own and the harness goes on', async () => {
    const h = await Harness.start();
    try {
      const cases = [
        ['{"id":1,"cmd":5}', 1, 'invalid request: `cmd` must be a text'],
        ['{"id":2,"cmd":"get_exe_path","window":7}', 2, 'invalid request: `window` must be a text'],
        ['{"id":3,"cmd":"get_exe_path","local":"yes"}', 3, 'invalid request: `local` must be true or false'],
        ['[1,2]', null, 'invalid request: expected an object'],
        ['"text"', null, 'invalid request: expected an object'],
        // Nested 20 000 deep, it used to overflow the stack while it was copied.
        [`{"id":4,"cmd":"get_exe_path","args":${nested(20000)}}`, null, 'invalid request: invalid JSON: nested deeper than 128 levels'],
        // A store value nested 9 000 deep used to be written, as a file of 162 MB.
        [
          `{"id":5,"cmd":"plugin:store|set","args":{"path":"config.json","key":"k","value":${nested(9000)}}}`,
          null,
          'invalid request: invalid JSON: nested deeper than 128 levels',
        ],
      ];
      for (const [line, id, err] of cases) assert.deepEqual(await raw(h, line, id), { id, err }, line.slice(0, 80));
      assert.equal(fs.existsSync(h.p('config.json')), false, 'nothing was written');
      assert.equal(await h.ok('get_config_path'), h.p('config.json'));
    } finally {
      assert.deepEqual(await h.stop(), { code: 0, signal: null });
    }
  });

  test('a config.json nested too deep is a file that cannot be parsed, not a crash', async () => {
    const settings = `{"logLevel":5,"x":${nested(10000)}}`;
    const h = await Harness.start({ files: { 'config.json': settings } });
    try {
      const refused = await h.err('plugin:store|load', { path: 'config.json' });
      assert.match(refused, /^failed to load store .*config\.json: .*nested deeper than 128 levels$/);
      // The settings stay as they were: nothing is written over them.
      assert.equal(await h.ok('get_config_path'), h.p('config.json'));
      assert.equal(fs.readFileSync(h.p('config.json'), 'utf8'), settings);
      // Without settings the logger is not set up: no log file.
      assert.equal(fs.existsSync(h.p('logs', 'velantor', 'Velantor.log')), false);
    } finally {
      assert.deepEqual(await h.stop(), { code: 0, signal: null });
    }
  });
});

describe('files named by the page', { skip }, () => {
  test('only regular files are read, and a FIFO never wedges the harness', async () => {
    const h = await Harness.start();
    const fifo = h.p('fifo');
    execFileSync('mkfifo', [fifo]);
    try {
      assert.equal(await h.err('plugin:fs|read_file', { path: '/dev/zero' }), 'failed to read /dev/zero: not a regular file');
      assert.equal(await h.err('plugin:fs|read_text_file', { path: fifo }), `failed to read ${fifo}: not a regular file`);
      assert.equal(await h.err('plugin:fs|open', { path: fifo }), `failed to open ${fifo}: not a regular file`);
      assert.equal(await h.err('encrypt_file', { filePath: '/dev/zero', key: 'k' }), 'File encryption failed');
      // Four of them used to take every worker for good.
      const fifos = await Promise.all([1, 2, 3, 4].map(() => h.call('decrypt_file', { filePath: fifo, key: 'k' })));
      assert.deepEqual(fifos.map((a) => a.err), Array(4).fill('File decryption failed'));
      assert.equal(await h.ok('get_config_path'), h.p('config.json'));
    } finally {
      assert.deepEqual(await h.stop(), { code: 0, signal: null });
    }
  });

  test('page text cannot forge a line of the application log', async () => {
    const h = await Harness.start({ files: { 'config.json': '{"logLevel":5}' } });
    try {
      const forged = 'done\n[2025-01-01][00:00:00][ERROR][app] forged';
      await h.ok('plugin:log|log', { level: 5, message: forged, location: 'x\ny' });
      await h.until(() => h.named('log://log').some((e) => e.payload.message.includes('forged')), 'the page record');
      const file = fs.readFileSync(h.p('logs', 'velantor', 'Velantor.log'), 'utf8').split('\n');
      const lines = file.filter((l) => l.includes('forged'));
      assert.equal(lines.length, 1, file.join('\n'));
      assert.match(lines[0], /^\[[-\d]+\]\[[:\d]+\]\[ERROR\]\[webview:x\\ny\] done\\n\[2025-01-01\]\[00:00:00\]\[ERROR\]\[app\] forged$/);
      const shown = h.named('log://log').find((e) => e.payload.message.includes('forged'));
      assert.equal(shown.payload.message, lines[0]);
    } finally {
      assert.deepEqual(await h.stop(), { code: 0, signal: null });
    }
  });
});

describe('event names', { skip }, () => {
  test('a serial port whose path holds a blank gets its events refused with the service text', async () => {
    const side = await PtySide.start();
    const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'velantor-blank-'));
    const port = path.join(dir, 'my port');
    fs.symlinkSync(side.path, port);
    const h = await Harness.start();
    try {
      assert.equal(await h.ok('plugin:serialport|open', { path: port, baudRate: 9600 }), null);
      assert.equal(await h.ok('plugin:serialport|read', { path: port }), null);
      await side.write('hello');
      const name = `plugin-serialport-read-${port.replace(/[-/:_.]/g, '_')}`;
      await h.line(
        `Failed to send data: invalid event name "${name}": event names may only hold letters, digits, "-", "/", ":" and "_"`,
      );
      assert.deepEqual(h.events.filter((e) => e.event.startsWith('plugin-serialport-')), []);
      assert.equal(await h.ok('plugin:serialport|close', { path: port }), null);
      assert.match(await h.err('plugin:event|emit', { event: 'two words', payload: 1 }), /^invalid event name "two words"/);
    } finally {
      assert.deepEqual(await h.stop(), { code: 0, signal: null });
      await side.stop();
      fs.rmSync(dir, { recursive: true, force: true });
    }
  });
});

describe('blocking work', { skip }, () => {
  let h, side, peer;
  before(async () => {
    [side, peer] = await Promise.all([PtySide.start(), TcpPeer.start()]);
    h = await Harness.start();
  });
  after(async () => {
    const end = h ? await h.stop() : null;
    await Promise.all([side?.stop(), peer?.stop()]);
    assert.deepEqual(end, { code: 0, signal: null }, `harness stderr:\n${h?.stderr.slice(-4000)}`);
  });

  test('serial writes to a line nobody reads hold up neither TCP events nor other commands', async () => {
    assert.equal((await h.ok('plugin:socket|create_tcp_client', { payload: { host: '127.0.0.1', port: peer.port } })).code, 0);
    assert.equal((await h.ok('plugin:socket|connect_tcp_client')).code, 0);
    while (!peer.socket) await new Promise((r) => setTimeout(r, 10));
    // Each write waits up to 20 s for a line that takes nothing (the
    // command and the event must come before the first of them ends: a
    // margin that holds on two busy cores; the hang-up below ends them at
    // once); five of them are more than the shared workers.
    assert.equal(await h.ok('plugin:serialport|open', { path: side.path, baudRate: 9600, timeout: 20_000 }), null);
    await side.pause();
    const order = [];
    const writes = [1, 2, 3, 4, 5].map((i) =>
      h.call('plugin:serialport|write_binary', { path: side.path, value: Array(100000).fill(i) }).then((a) => {
        order.push('write');
        return a;
      }),
    );
    const path1 = h.call('get_config_path').then((a) => {
      order.push('command');
      return a;
    });
    await peer.write('ping');
    await h.until(() => h.named('socket://data').length > 0, 'the data event').then(() => order.push('event'));
    assert.equal((await path1).ok, h.p('config.json'));
    assert.deepEqual(order.slice(0, 2).sort(), ['command', 'event'], `answers came in this order: ${order}`);
    // The device goes away: the writes end with what the line took.
    await side.hangup();
    for (const a of await Promise.all(writes)) assert.ok('ok' in a || 'err' in a);
    assert.deepEqual(h.named('socket://data')[0].payload, { data: [...Buffer.from('ping')] });
    await h.ok('plugin:serialport|close_all');
  });
});
