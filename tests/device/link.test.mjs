// The page's device link end to end: its code (bundled for node) drives the
// native services in velantor-harness, which talk to velantor-devsim on a
// pseudo-terminal and over loopback TCP.
//
// Run: node --test tests/device/
import { describe, test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { requires, waitFor } from '../lib/env.mjs';
import { Devsim } from '../lib/devsim.mjs';
import { Harness } from '../lib/harness.mjs';
import { bundlePage } from '../lib/page.mjs';

const skip = requires('harness', 'devsim', 'page');
const loadDeviceLink = () => bundlePage('src/device/nodeEntry.ts');
const PASSWORD = '654321';
// The handshake reply carries Chinese text, cut inside its characters; the
// device answers after 150 ms and in reverse order within that time.
const FAULTS = ['--split-gbk', '--split', '7,30', '--split-delay', '15', '--reorder-ms', '150'];
const DEVICE = ['--shake-f', '1', '--password', PASSWORD, '--refuse', 'gmt', ...FAULTS];

let link;

/** The exchanges every link must carry; the device requires the password. */
async function exchanges(t, devsim) {
  const { request, command, useDeviceStore } = link;
  const store = useDeviceStore();

  await t.test('login: a wrong password is refused, the right one accepted', async () => {
    const login = (pw) =>
      request.exchange({
        id: 'login',
        params: { a: pw },
        timeout: 5000,
        // A refusal ends the exchange too.
        fn: (text) => {
          const r = command.parseResponse({ data: text, id: 'login' });
          return r.code === 2 ? { ...r, code: 0, refused: true } : r;
        },
      });
    assert.equal((await login('000000')).refused, true);
    const ok = await login(PASSWORD);
    assert.equal(ok.refused, undefined);
    store.setPassword(PASSWORD);
    const frames = devsim.transcript().map((l) => l.frame);
    assert.ok(frames.includes(`pwd##login#${PASSWORD}`), frames.join(' | '));
  });

  await t.test('heartbeat carries the password and is answered', async () => {
    const answers = [];
    const lost = [];
    const stop = await request.watch({
      record: { read: (text) => answers.push(text), write: () => {} },
      onLost: (l) => lost.push(l),
    });
    const beatsOf = () => devsim.transcript().filter((l) => l.items[0]?.[0] === 'tool');
    await waitFor(() => beatsOf().length >= 3);
    stop();
    const beats = beatsOf();
    assert.ok(answers.some((a) => a.includes('tool')) && lost.length === 0, JSON.stringify({ answers, lost }));
    assert.ok(beats.every((l) => l.auth === 'ok' && l.frame === `pwd#${PASSWORD}#tool#`));
  });

  await t.test('batched information groups arrive split and out of order', async () => {
    const groups = ['system', 'param', 'tcmd', 'diykv'];
    const frames = groups.map((g) => command.getRequest({ getinfo: { a: g } })).join('');
    let raw = '';
    const unlisten = await request.listen((text) => (raw += text), true);
    const done = await request.exchange({
      id: 'getinfo',
      frame: frames,
      timeout: 8000,
      interval: 50,
      fn: (text) => {
        const info = command.parseInfo({ data: text });
        return groups.every((g) => g in info) ? { code: 0, message: 'ok', data: info } : { code: 4, message: 'waiting' };
      },
    });
    unlisten();
    const info = done.data;
    assert.equal(info.system.temp.str, '36');
    assert.equal(info.param.drivercard.b, '张三');
    assert.deepEqual([info.tcmd.Lamp, info.tcmd.Door], ['on,off', 'open']);
    assert.deepEqual(info.diykv.Tank, { level: '40', temp: '21' });
    assert.ok(raw.indexOf('*getinfo:diykv') < raw.indexOf('*getinfo:system'), 'replies came reversed');
  });

  await t.test('a refused key comes back failed beside the accepted one', async () => {
    const r = await request.exchange({
      id: 'heart',
      frame: command.getRequest({ heart: { a: '60' }, gmt: { a: '8' } }),
      timeout: 5000,
      interval: 50,
      fn: (text) => {
        const p = command.parseResponse({ data: text });
        return p.success.heart && p.fail.gmt ? { ...p, code: 0 } : p;
      },
    });
    assert.deepEqual(r.success.heart, { str: '60', a: '60' });
    assert.equal(r.fail.gmt.str, 'error');
  });

  await t.test('a value that would smuggle in a command is never sent', async () => {
    const before = devsim.transcript().length;
    await assert.rejects(request.exchange({ id: 'heart', params: { a: '1#restore#' } }), (e) => e.code === 1 && /holds "#"/.test(e.message));
    await new Promise((r) => setTimeout(r, 200));
    const after = devsim.transcript();
    assert.equal(after.length, before);
    assert.ok(!after.some((l) => l.items.some(([k]) => k === 'restore')));
  });
}

describe('device link over a serial port', { skip }, () => {
  let devsim;
  let harness;

  before(async () => {
    link ??= await loadDeviceLink();
    link.setActivePinia(link.createPinia());
    await link.startDeviceLink();
    devsim = await Devsim.start(DEVICE);
    harness = await Harness.start({ env: { VELANTOR_EXTRA_SERIAL_PORTS: devsim.endpoint } });
    link.setShell(harness.shell());
    link.setSettingsReader(() => ({ allPortScan: true, baudRate: 115200 }));
    link.request.setInstance('serialport');
  });

  after(async () => {
    await link.serialDevice.close().catch(() => {});
    await harness?.stop();
    await devsim?.stop();
  });

  test('scan, open and talk to the device', async (t) => {
    const stop = new AbortController();
    const guard = setTimeout(() => stop.abort(), 30_000);
    const found = await link.request.scan({ signal: stop.signal });
    clearTimeout(guard);
    assert.ok(found, 'the scan found the device');
    assert.equal(found.portName, devsim.endpoint);
    assert.equal(found.e, 'KY7M2227');
    assert.equal(found.c, '司机卡终端');
    assert.equal(found.f, '1');
    const store = link.useDeviceStore();
    store.setDevInfo(found);
    await link.request.setVersion(found.e);
    assert.equal(link.protocol.data.version, 'KY7M2227');
    await link.serialDevice.open(found);
    assert.equal(link.request.isConnected(), true);
    await exchanges(t, devsim);
  });
});

describe('device link over TCP', { skip }, () => {
  let devsim;
  let harness;

  before(async () => {
    link ??= await loadDeviceLink();
    link.setActivePinia(link.createPinia());
    await link.startDeviceLink();
    devsim = await Devsim.start(['--tcp', '0', ...DEVICE]);
    harness = await Harness.start();
    link.setShell(harness.shell());
    await link.tcpDevice.getTcpClient().syncBackendStatus();
    link.request.setInstance('socket');
  });

  after(async () => {
    await link.tcpDevice.close().catch(() => {});
    await harness?.stop();
    await devsim?.stop();
  });

  test('connect, shake hands and talk to the device', async (t) => {
    await link.request.open({ host: '127.0.0.1', port: devsim.port });
    assert.equal(link.request.isConnected(), true);
    const shake = await link.request.exchange({ id: 'shake', timeout: 5000 });
    const info = shake.success.shake;
    assert.equal(info.c, '司机卡终端');
    const store = link.useDeviceStore();
    store.setDevInfo(info);
    await link.request.setVersion(info.e);
    await exchanges(t, devsim);
  });
});
