// One window's page that stops taking its events never stops the device link
// of another. The log window's web process is stopped (SIGSTOP, as a debugger
// or a long render would stop it) for a minute, while the main window talks
// to a simulated device on a pseudo-terminal and a TCP peer streams data to
// it: the main window keeps receiving every byte, in order, its device stays
// connected (the heartbeat and the poll go on) and a load from the device
// completes. The minute is the behaviour under test: the samples are taken
// every few seconds across it; every other wait is for a condition.
// lane seconds: 65
import { describe, test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { requires } from '../lib/env.mjs';
import { App } from '../lib/app.mjs';
import { TcpPeer } from '../lib/tcp.mjs';
import { webPids } from '../lib/processes.mjs';
import { linkMark, pageView, report, untilDevice, untilPage } from '../lib/link.mjs';
import { toasts } from '../lib/screen.mjs';

const skip = requires('app', 'webdriver', 'display', 'devsim');

const PASSWORD = '135790';
const PROFILE = {
  shake: { a: 'V2', b: '860000000000042', c: 'MDVR', d: '2.0', e: 'KX7R2227', f: '1', g: 'ON' },
  password: PASSWORD,
  groups: {
    system: { paramver: 'KX7R_P1', swver: 'KX7R_V2.1.0', hwver: 'HW3', runt: '360' },
    gnss: { gnss: 'A,12,22.54,114.05' },
    gprs: { csq: '25', operator: 'TestNet' },
    ai: { humanoid: '1,2,3,4,5' },
    video: { chnnum: '4' },
    param: { apn: 'cmnet,user,pass,1', gmt: '8', tcp1: 'srv.example,9000', devid: '100000042', plate: 'AB123' },
    diykv: 'Tank:<level:40><temp:21>',
    tcmd: '<Lamp:on,off><Door:open>',
  },
};
const WAIT = { timeout: 30_000, every: 100 };
// A device's own work (a login, a load) on two busy cores.
const DEVICE_WAIT = { timeout: 60_000, every: 100 };
const STOPPED_MS = 60_000;
// The peer's pace: about 38 MB over the minute (some 150 MB of event text),
// far past what the stopped window could hold if it kept a copy of it all.
const RATE_BYTES_PER_S = 640 * 1024;

/** The main window's device state and what its stream listener counted. */
function mainState(app) {
  return app.browser.execute(() => {
    const pinia = document.querySelector('#app')?.__vue_app__?.config.globalProperties.$pinia;
    return {
      route: location.hash.replace(/^#/, ''),
      status: pinia?._s.get('device')?.devStatus,
      toasts: [...document.querySelectorAll('.el-message__content')].map((e) => e.textContent.trim()),
      count: window.__flow?.count ?? 0,
      bad: window.__flow?.bad ?? -1,
    };
  });
}

describe('a stopped log window and the main window\'s device link', { skip, timeout: 10 * 60_000 }, () => {
  let app;
  let main;
  let stopped = [];
  let peer;

  const resume = () => {
    for (const pid of stopped) {
      try {
        process.kill(pid, 'SIGCONT');
      } catch {
        /* gone */
      }
    }
    stopped = [];
  };

  /**
   * Waits until `check(state)` of the main window holds; gives the state.
   * `device`: it waits for the device, which cannot answer once the link is
   * lost (the wait fails then, see link.mjs). Failures say what the page
   * showed and end with the log's tail.
   */
  async function until(check, what, { device = false, wait = device ? DEVICE_WAIT : WAIT, since } = {}) {
    let last;
    try {
      return await (device ? untilDevice : untilPage)(app, async () => check((last = await mainState(app))) && last, { ...wait, what, since });
    } catch (e) {
      throw new Error(`${e.message}\nlast state: ${JSON.stringify(last)}`);
    }
  }

  async function click(selector) {
    const el = await app.browser.$(selector);
    await untilPage(app, () => el.isClickable(), { ...WAIT, what: `"${selector}" clickable` });
    await el.click();
  }

  before(async () => {
    app = await App.start({
      config: { locale: 'en' },
      devsim: { profile: PROFILE, args: ['--time-limit', '600'] },
    });
    await app.ready();
    main = await app.browser.getWindowHandle();
    await until((s) => s.route === '/velantor/login', 'the password page', { wait: DEVICE_WAIT });
    const input = await app.browser.$('.login-view input');
    await input.waitForDisplayed({ timeout: WAIT.timeout });
    await input.addValue(PASSWORD);
    await app.browser.keys('Enter');
    await until((s) => s.route === '/velantor/main' && s.status === 'connected', 'the main view, connected', { device: true });
    await until((s) => s.toasts.includes('Load ok!'), 'the first load', { device: true });
  });

  after(async () => {
    resume();
    await peer?.stop();
    await app?.close();
  });

  test('the main window keeps every byte, its device and a load while the log window is stopped', async () => {
    const [host] = app.pids();
    assert.ok(host, 'the application runs');
    // The log window, and its web process: the one that came with it.
    const before = new Set(webPids(host));
    assert.deepEqual(await app.call('create_log_window'), { ok: null });
    const handles = await app.windows(2);
    const logs = handles.find((h) => h !== main);
    await app.browser.switchToWindow(logs);
    await untilPage(app, () => app.browser.execute(() => !!document.querySelector('.log-bar')), { ...WAIT, what: 'the log page' });
    await app.browser.switchToWindow(main);
    const fresh = webPids(host).filter((p) => !before.has(p));
    assert.equal(fresh.length, 1, `one new web process for the log window: ${fresh}`);

    // The main page checks every byte of the stream against its pattern.
    await app.browser.execute(() => {
      const flow = (window.__flow = { count: 0, bad: -1 });
      flow.stop = window.__KORBI__.listen('socket://data', (e) => {
        const data = e.payload.data;
        for (let i = 0; i < data.length; i++) {
          if (flow.bad < 0 && data[i] !== flow.count % 251) flow.bad = flow.count;
          flow.count++;
        }
      });
    });
    peer = await TcpPeer.start();
    const created = await app.call('plugin:socket|create_tcp_client', { payload: { host: '127.0.0.1', port: peer.port } });
    assert.equal(created.ok?.code, 0, JSON.stringify(created));
    const connected = await app.call('plugin:socket|connect_tcp_client');
    assert.equal(connected.ok?.code, 0, JSON.stringify(connected));
    await untilPage(app, () => peer.socket, { ...WAIT, what: 'the connection' });

    // Every status change of the main window's device from here on is
    // recorded as it happens: a loss between two samples counts too.
    const since = await linkMark(app);
    process.kill(fresh[0], 'SIGSTOP');
    stopped.push(fresh[0]);
    const framesBefore = app.devsim.transcript().length;
    const t0 = Date.now();
    let sent = 0;
    const block = Buffer.alloc(251 * 128);
    for (let i = 0; i < block.length; i++) block[i] = i % 251;
    // Paced, and never past the minute: a peer the host stopped reading
    // from would otherwise wait for ever.
    const sending = (async () => {
      while (Date.now() - t0 < STOPPED_MS) {
        if (sent > ((Date.now() - t0) / 1000) * RATE_BYTES_PER_S) {
          await new Promise((r) => setTimeout(r, 20));
          continue;
        }
        const start = sent % 251;
        const chunk = Buffer.concat([block.subarray(start), block.subarray(0, start)]);
        sent += chunk.length;
        if (!peer.socket.write(chunk)) {
          await new Promise((r) => {
            const t = setTimeout(r, Math.max(0, STOPPED_MS - (Date.now() - t0)));
            peer.socket.once('drain', () => {
              clearTimeout(t);
              r();
            });
          });
        }
      }
    })();

    // Every few seconds: the device is still connected and the stream moves on.
    const samples = [];
    try {
      while (Date.now() - t0 < STOPPED_MS) {
        await new Promise((r) => setTimeout(r, 5000));
        samples.push({ t: Date.now() - t0, sent, frames: app.devsim.transcript().length, ...(await mainState(app)) });
      }
    } finally {
      await sending;
    }
    const table = samples.map((s) => `${(s.t / 1000).toFixed(0)} s: ${s.status}, ${s.count}/${s.sent} bytes, ${s.frames} frames`).join('\n');
    console.log(table);
    const view = await pageView(app, { since });
    const context = `${table}\n${await report(app, { view })}`;
    for (const s of samples) assert.equal(s.status, 'connected', `the device link held:\n${context}`);
    // (nor was it lost and found again between two samples)
    assert.deepEqual(view.changes, [], `the device's status stayed connected:\n${context}`);
    // The main window's page went on hearing the device and the peer in
    // every stretch of the minute.
    for (let i = 1; i < samples.length; i++) {
      assert.ok(samples[i].count > samples[i - 1].count, `the stream moved on at ${samples[i].t} ms:\n${context}`);
      assert.ok(samples[i].frames > samples[i - 1].frames, `the device got frames at ${samples[i].t} ms:\n${context}`);
    }
    assert.ok(samples.at(-1).frames > framesBefore);
    // Every byte the peer sent reaches the main page, in order.
    const done = await until((s) => s.count >= sent, `all ${sent} bytes at the main page`, { wait: { timeout: 120_000, every: 500 } });
    assert.equal(done.bad, -1, `byte ${done.bad} out of order or changed`);
    assert.equal(done.count, sent);

    // A load from the device, with the log window still stopped.
    const loadsBefore = app.devsim.transcript().filter((t) => /getinfo#/.test(t.frame)).length;
    await app.browser.execute(() => document.querySelectorAll('.el-message__closeBtn').forEach((b) => b.click()));
    await untilPage(app, async () => !(await toasts(app)).includes('Load ok!'), { ...WAIT, what: 'the earlier toast gone' });
    const beforeLoad = await linkMark(app);
    await click('.top-bar .action-loadDevice');
    await until((s) => s.toasts.includes('Load ok!'), 'the load', { device: true, since: beforeLoad });
    assert.ok(app.devsim.transcript().filter((t) => /getinfo#/.test(t.frame)).length > loadsBefore, 'the load read the device');
    assert.equal((await mainState(app)).status, 'connected');

    // Woken, the log window takes its events again; the main window is unchanged.
    resume();
    await app.call('plugin:socket|destroy_tcp_client');
    await app.browser.switchToWindow(logs);
    await untilPage(app, () => app.browser.execute(() => !!document.querySelector('.log-bar')), { ...WAIT, what: 'the log page again' });
    await app.browser.switchToWindow(main);
  });
});
