// The event path of the real host: what it keeps of delivered events, the
// order of one page's emits, and flow control from a fast peer to a slow page.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { requires, waitFor } from '../lib/env.mjs';
import { App } from '../lib/app.mjs';
import { TcpPeer } from '../lib/tcp.mjs';
import { rss, webPids } from '../lib/processes.mjs';

const skip = requires('app', 'webdriver', 'display');
const MB = 1 << 20;
let app;

before(async () => {
  if (skip) return;
  app = await App.start();
  await app.ready();
});

after(() => app?.close());

function hostPid() {
  const [pid] = app.pids();
  assert.ok(pid, 'the host runs');
  return pid;
}

test('events delivered to a page are not kept by the host', { skip }, async () => {
  const pid = hostPid();
  // Rounds of 40 events of 1 MB each, emitted by the page to itself.
  const round = () =>
    app.browser.executeAsync((done) => {
      const big = 'x'.repeat(1 << 20);
      let got = 0;
      const stop = window.__KORBI__.listen('leak_probe', (e) => {
        if (e.payload.length === big.length) got++;
        if (got === 40) {
          stop();
          done(got);
        }
      });
      for (let i = 0; i < 40; i++) window.__KORBI__.emit('leak_probe', big).catch((err) => done(String(err)));
    });
  const figures = [rss(pid)];
  for (let i = 0; i < 2; i++) assert.equal(await round(), 40);
  figures.push(rss(pid));
  for (let i = 0; i < 4; i++) {
    assert.equal(await round(), 40);
    figures.push(rss(pid));
  }
  const [settled, after] = [figures[1], figures.at(-1)];
  const shown = `host memory (resident) at start, after two rounds, then after each of four more: ${figures.map((b) => (b / MB).toFixed(1)).join(', ')} MB`;
  console.log(shown);
  // Kept events would add 40 MB a round: 160 MB over the last four.
  assert.ok(after - settled < 80 * MB, `host grew by ${((after - settled) / MB).toFixed(0)} MB over four rounds (${shown})`);
});

test('the events one page emits arrive in the order it emitted them', { skip }, async () => {
  const seen = await app.browser.executeAsync((done) => {
    const got = [];
    const stop = window.__KORBI__.listen('order_probe', (e) => {
      got.push(e.payload);
      if (got.length === 1000) {
        stop();
        done(got);
      }
    });
    for (let i = 0; i < 1000; i++) window.__KORBI__.emitTo('main', 'order_probe', i).catch((err) => done(String(err)));
  });
  assert.deepEqual(seen, Array.from({ length: 1000 }, (_, i) => i));
});

test('a fast peer and a slow page: every byte in order, memory bounded, commands answered', { skip }, async () => {
  const pid = hostPid();
  const TOTAL = 48 * MB;
  const peer = await TcpPeer.start();
  try {
    // The page checks every byte against the pattern and is slow on purpose.
    await app.browser.execute(() => {
      const flow = (window.__flow = { count: 0, bad: -1, events: 0 });
      flow.stop = window.__KORBI__.listen('socket://data', (e) => {
        const data = e.payload.data;
        for (let i = 0; i < data.length; i++) {
          if (flow.bad < 0 && data[i] !== flow.count % 251) flow.bad = flow.count;
          flow.count++;
        }
        flow.events++;
        const until = performance.now() + 2;
        while (performance.now() < until);
      });
    });
    const created = await app.call('plugin:socket|create_tcp_client', { payload: { host: '127.0.0.1', port: peer.port } });
    assert.equal(created.ok?.code, 0, JSON.stringify(created));
    const connected = await app.call('plugin:socket|connect_tcp_client');
    assert.equal(connected.ok?.code, 0, JSON.stringify(connected));
    await waitFor(() => peer.socket, { what: 'the connection' });

    const start = { host: rss(pid), web: Math.max(0, ...webPids(pid).map(rss)) };
    const peak = { ...start };
    const sample = setInterval(() => {
      peak.host = Math.max(peak.host, rss(pid));
      peak.web = Math.max(peak.web, ...webPids(pid).map(rss));
    }, 50);
    const block = Buffer.alloc(251 * 256);
    for (let i = 0; i < block.length; i++) block[i] = i % 251;
    const sending = (async () => {
      for (let sent = 0; sent < TOTAL; ) {
        const n = Math.min(block.length, TOTAL - sent);
        if (!peer.socket.write(block.subarray(0, n))) await new Promise((r) => peer.socket.once('drain', r));
        sent += n;
      }
    })();
    try {
      // A command while the peer floods the host is answered.
      const status = await app.call('plugin:socket|get_tcp_client_status');
      assert.equal(status.ok?.data?.state, 'connected', JSON.stringify(status));
      await sending;
      await waitFor(() => app.browser.execute(() => window.__flow.count >= 48 * (1 << 20)), {
        timeout: 180_000,
        every: 200,
        what: 'every byte at the page',
      });
    } finally {
      clearInterval(sample);
    }
    const flow = await app.browser.execute(() => {
      window.__flow.stop();
      return { count: window.__flow.count, bad: window.__flow.bad, events: window.__flow.events };
    });
    const end = { host: rss(pid), web: Math.max(0, ...webPids(pid).map(rss)) };
    const fmt = (o) => `host ${(o.host / MB).toFixed(0)} MB` + (o.web ? `, web process ${(o.web / MB).toFixed(0)} MB` : '');
    console.log(`${TOTAL / MB} MB in ${flow.events} events; start ${fmt(start)}; peak ${fmt(peak)}; end ${fmt(end)}`);
    assert.equal(flow.bad, -1, `byte ${flow.bad} out of order or changed`);
    assert.equal(flow.count, TOTAL);
    assert.ok(peak.host - start.host < 100 * MB, `host grew by ${((peak.host - start.host) / MB).toFixed(0)} MB: start ${fmt(start)}; peak ${fmt(peak)}; end ${fmt(end)}`);
  } finally {
    await app.call('plugin:socket|destroy_tcp_client');
    await peer.stop();
  }
});
