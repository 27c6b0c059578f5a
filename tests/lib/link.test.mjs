// The device waits of the end-to-end tests stop waiting once the result
// cannot come: a lost link (for good, or only for a moment) fails the wait
// at once, saying what the page showed and with the log's tail; a page left
// by a failure is brought back for the next test, or the next tests fail at
// once when it cannot be.
import { describe, test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { repo, requires, waitFor } from './env.mjs';
import { App } from './app.mjs';
import { LOST_TEXT, flow, linkMark, pageView, recover, shows, untilDevice, untilPage } from './link.mjs';

const skip = requires('app', 'devsim', 'webdriver', 'display');
// Far longer than any of these tests may take: a wait that only ends by its
// time limit makes the test itself time out.
const NEVER = 10 * 60_000;
const LIMIT = { timeout: 3 * 60_000 };
const LOG_LINE = /^\[\d{4}-\d{2}-\d{2}\]\[\d{2}:\d{2}:\d{2}\]\[[A-Z]+\]/;

describe('waiting on the device', { skip }, () => {
  let app;
  let work;

  before(async () => {
    // The device's line: a link that follows it across an unplug and a plug.
    work = fs.mkdtempSync(path.join(os.tmpdir(), 'velantor-link-'));
    app = await App.start({
      config: { locale: 'en' },
      // A model with a format operation, without a password.
      devsim: ['--profile', path.join(repo, 'tools/devsim/profiles/kx7d2227.json'), '--link', path.join(work, 'ttyDEV'), '--control', '--shake-f', '0', '--fdisk-progress', '20,40,60', '--time-limit', '900'],
    });
    await app.ready();
  });

  after(async () => {
    await app?.close();
    if (work) fs.rmSync(work, { recursive: true, force: true });
  });

  const connected = () =>
    untilPage(app, async () => {
      const v = await pageView(app);
      return v.status === 'connected' && v.loading === false && v;
    }, { what: 'the device connected and loaded' });

  /** The failure of a wait, checked for what every such failure must say. */
  function assertReport(message, what) {
    assert.match(message, new RegExp(`^${what}: the link to the device was lost while waiting \\(.+\\), so it cannot come\n`));
    assert.match(message, /\nthe page showed:\nroute \/velantor\/\S+, device status \S+/);
    assert.match(message, /\nmessages: /);
    assert.match(message, /\ndialogs: /);
    const tail = message.split('\napplication log (last 40 lines):\n')[1];
    assert.ok(tail, message);
    const lines = tail.split('\n');
    assert.ok(lines.length > 0 && lines.length <= 40, message);
    for (const l of lines) assert.match(l, LOG_LINE, message);
  }

  // The tests go on from where the one before left the device.
  const step = flow();

  test('the device unplugged: the wait fails at once and says why', LIMIT, step(async () => {
    await connected();
    // Counted from before the unplug: the wait's own first look may come after it.
    const since = await linkMark(app);
    const waiting = untilDevice(app, () => false, { what: 'a result that never comes', timeout: NEVER, since });
    await app.devsim.control('unplug');
    const e = await waiting.then(() => null, (err) => err);
    assert.ok(e, 'the wait ended without the link');
    assertReport(e.message, 'a result that never comes');
    if (process.env.SHOW) console.log(e.message);
    await app.devsim.control('plug');
  }));

  test('the link lost and found again between two looks of the wait: still a failure, with the status changes', LIMIT, step(async () => {
    await connected();
    let looks = 0;
    const e = await untilDevice(
      app,
      async () => {
        // On the first look: the device falls silent past the heartbeat's
        // limit, and the page searches, finds it and connects again before
        // the wait looks at the page.
        if (looks++ === 0) {
          const lostOnce = async () => (await pageView(app, { since: 0 })).changes.some((c) => c.from === 'connected' && c.to !== 'connected');
          const before = (await pageView(app)).seq;
          await app.devsim.control('silent-for 5000');
          await waitFor(async () => {
            const v = await pageView(app, { since: before });
            return v.status === 'connected' && v.changes.some((c) => c.from === 'connected') && v.changes.at(-1).to === 'connected';
          }, { timeout: 60_000, what: 'lost and connected again' });
          assert.ok(await lostOnce());
        }
        return false;
      },
      { what: 'a result across a short loss', timeout: NEVER },
    ).then(() => null, (err) => err);
    assert.ok(e, 'the wait ended without the link');
    assertReport(e.message, 'a result across a short loss');
    if (process.env.SHOW) console.log(e.message);
    assert.match(e.message, /the device's status went from connected to \S+/);
    assert.match(e.message, /\nlast status changes: device connected→/);
  }));

  test('a lost-connection outcome kept on screen from the link before does not fail a wait on the new one', LIMIT, step(async () => {
    await connected();
    await (await app.browser.$('.top-bar .action-fdisk')).click();
    await (await app.browser.$('.fdisk-confirm .fdisk-ok')).click();
    await untilDevice(app, async () => (await app.devsim.transcript()).some((t) => /fdisk#/.test(t.frame)), { what: 'the format under way' });
    await app.devsim.control('unplug');
    await untilPage(app, async () => shows(await pageView(app), LOST_TEXT), { what: `"${LOST_TEXT}"` });
    await app.devsim.control('plug');
    // The format's outcome stays over the new link until it is closed.
    const v = await untilDevice(app, async () => {
      const view = await pageView(app);
      return view.status === 'connected' && view.loading === false && view;
    }, { what: 'the device connected and loaded again', timeout: 60_000 });
    assert.ok(shows(v, LOST_TEXT), JSON.stringify(v));
    await (await app.browser.$('.fdisk-result-ok')).click();
    await untilPage(app, async () => !shows(await pageView(app), LOST_TEXT), { what: 'the outcome closed' });
  }));

  test('a failure in the middle of a format: the next test finds the page connected, idle and uncovered', LIMIT, step(async () => {
    await connected();
    await (await app.browser.$('.top-bar .action-fdisk')).click();
    await (await app.browser.$('.fdisk-confirm .fdisk-ok')).click();
    // (the device's format never reaches 100 %)
    await untilDevice(app, async () => (await app.devsim.transcript()).some((t) => /fdisk#/.test(t.frame)), { what: 'the format under way' });
    await app.devsim.control('unplug');
    await untilPage(app, async () => shows(await pageView(app), LOST_TEXT), { what: `"${LOST_TEXT}"` });
    await app.devsim.control('plug');
    // What the next test's start does:
    const v = await recover(app, { timeout: 60_000 });
    assert.deepEqual([v.status, v.loading, v.covered], ['connected', false, false]);
  }));

  test('a page that cannot come back fails the next tests at once, saying why', LIMIT, step(async () => {
    await recover(app, { timeout: 60_000 });
    await app.devsim.control('unplug');
    await untilPage(app, async () => (await pageView(app)).status !== 'connected', { what: 'the link lost' });
    const first = await recover(app, { timeout: 3000 }).then(() => null, (e) => e);
    assert.match(first?.message ?? '', /^not back to the connected, idle page in 3000 ms/);
    assert.match(first.message, /\nthe page showed:\n/);
    // The device is back, but the session is marked: the next tests stop at once.
    await app.devsim.control('plug');
    const next = await recover(app, { timeout: NEVER }).then(() => null, (e) => e);
    assert.match(next?.message ?? '', /^the page did not come back after an earlier failure, so this test cannot start:\nnot back to/);
  }));
});

test('after a failed step of a flow, the later steps fail at once naming it', async () => {
  const step = flow();
  const ran = [];
  const first = step(async () => ran.push('first'));
  const second = step(async () => {
    ran.push('second');
    throw new Error('the password page did not show\nthe page showed: ...');
  });
  const third = step(async () => ran.push('third'));
  await first({ name: 'search' });
  await assert.rejects(second({ name: 'log in' }), /^Error: the password page did not show/);
  await assert.rejects(third({ name: 'load' }), { message: 'not run: the earlier step "log in" failed (the password page did not show)' });
  assert.deepEqual(ran, ['first', 'second']);
});
