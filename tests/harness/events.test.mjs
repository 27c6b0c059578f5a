// Events through the headless host: the order of one window's emits, and flow
// control from a fast TCP peer to a slow page (the harness plays the page
// with VELANTOR_HARNESS_PAGE_DELAY_MS).
import { test } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import { requires } from '../lib/env.mjs';
import { Harness } from '../lib/harness.mjs';
import { TcpPeer } from '../lib/tcp.mjs';

const skip = requires('harness');
const MB = 1 << 20;

test('1000 emits from one window arrive in the order they were sent', { skip }, async () => {
  const h = await Harness.start();
  try {
    const answers = [];
    for (let i = 0; i < 1000; i++) answers.push(h.call('plugin:event|emit', { event: 'order_probe', payload: i }));
    for (const a of await Promise.all(answers)) assert.ok('ok' in a, JSON.stringify(a));
    await h.until(() => h.named('order_probe').length === 1000, 'every emitted event');
    assert.deepEqual(
      h.named('order_probe').map((e) => e.payload),
      Array.from({ length: 1000 }, (_, i) => i),
    );
  } finally {
    await h.stop();
  }
});

test('a fast peer and a slow page: bytes whole and in order, memory bounded, commands answered', { skip }, async () => {
  const TOTAL = 32 * MB;
  const h = await Harness.start({ env: { VELANTOR_HARNESS_PAGE_DELAY_MS: '20' }, keepEvents: false });
  const peer = await TcpPeer.start();
  try {
    let count = 0;
    let bad = -1;
    let events = 0;
    h.listen('socket://data', (e) => {
      events++;
      for (const b of e.payload.data) {
        if (bad < 0 && b !== count % 251) bad = count;
        count++;
      }
    });
    assert.equal((await h.call('plugin:socket|create_tcp_client', { payload: { host: '127.0.0.1', port: peer.port } })).ok?.code, 0);
    assert.equal((await h.call('plugin:socket|connect_tcp_client')).ok?.code, 0);
    await h.until(() => peer.socket, 'the connection');

    const rss = () => Number(/VmRSS:\s+(\d+)/.exec(fs.readFileSync(`/proc/${h.child.pid}/status`, 'utf8'))[1]) * 1024;
    const start = rss();
    let peak = start;
    const sample = setInterval(() => (peak = Math.max(peak, rss())), 50);
    const block = Buffer.alloc(251 * 256);
    for (let i = 0; i < block.length; i++) block[i] = i % 251;
    try {
      const sending = (async () => {
        for (let sent = 0; sent < TOTAL; sent += block.length) {
          const n = Math.min(block.length, TOTAL - sent);
          if (!peer.socket.write(block.subarray(0, n))) await new Promise((r) => peer.socket.once('drain', r));
        }
      })();
      // Commands are answered while the reader waits for the page.
      const status = await h.call('plugin:socket|get_tcp_client_status');
      assert.equal(status.ok?.data?.state, 'connected');
      await sending;
      await h.until(() => count >= TOTAL || bad >= 0, () => `${TOTAL} bytes, got ${count}`);
    } finally {
      clearInterval(sample);
    }
    console.log(`${TOTAL / MB} MB in ${events} events; harness memory ${(start / MB).toFixed(0)} MB at start, ${(peak / MB).toFixed(0)} MB at peak`);
    assert.equal(bad, -1, `byte ${bad} out of order or changed`);
    assert.equal(count, TOTAL);
    assert.ok(events < TOTAL / 4096 / 4, `data events of a page that is behind are joined (${events} events)`);
    assert.ok(peak - start < 64 * MB, `the harness grew by ${((peak - start) / MB).toFixed(0)} MB`);
  } finally {
    await peer.stop();
    await h.stop();
  }
});
