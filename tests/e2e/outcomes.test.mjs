// What an operation tells the user, in the real application against
// simulated devices on lines it lists: a format's outcome survives the link
// lost during the format (and in the second between 100 % and the result),
// the reconnection and the new login; a save's outcome kept over the
// reconnection is marked as the previous connection's and lies under the
// dialogs, never over the top bar; the debug bar's raw text is one entry in
// the saved device log; a device of an unknown model after a known one leaves
// nothing of the known one on screen. A confirmation asked of the link that
// went closes with the new link; Escape, Cancel or a click beside a
// confirmation closes it alone, never the kept message beneath it. One
// application session for the file:
// each test starts on the connected, idle main view (the device plugged in
// again and logged in to when an earlier failure left it out), or fails at
// once when the page cannot be brought back.
// lane seconds: 55
import { describe, test, before, beforeEach, after } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { repo, requires } from '../lib/env.mjs';
import { App } from '../lib/app.mjs';
import { Devsim } from '../lib/devsim.mjs';
import { linkMark, recover, storeState, untilDevice, untilPage } from '../lib/link.mjs';
import { click, closeToasts, coveredBy, covers, toastMatching, toasts, typePassword } from '../lib/screen.mjs';

const skip = requires('app', 'devsim', 'webdriver', 'display');

const PASSWORD = '135790';
const WAIT = 30_000;
// A device's own work (a load, a login) on two busy cores.
const DEVICE_WAIT = 60_000;
const LOST = 'Lost connection with device!';
const EARLIER = 'Previous connection:';
const RESTART_ASK = 'Are you sure you want to restart the device?';
// The device goes by itself this long after its last answer of 100 %. The
// page takes in an answer right away or only as it asks again, 300 ms on
// (asked again, the device answers 100 % once more and counts from there):
// either way it has its 100 % well before the line goes, and its success
// result is due a second after it took it.
const UNPLUG_AFTER_100_MS = 650;

let app;
let work;
let answers;
let sim;
let line;
let unknown;

/**
 * Waits until `check(state)` holds; gives the state. `device`: it waits for
 * the device, which cannot answer once the link is lost (the wait fails then,
 * see link.mjs). Failures say what the page showed and end with the log's
 * tail.
 */
async function until(check, what, { device = false, timeout = device ? DEVICE_WAIT : WAIT } = {}) {
  let last;
  try {
    return await (device ? untilDevice : untilPage)(app, async () => check((last = await storeState(app))) && last, { timeout, what });
  } catch (e) {
    throw new Error(`${e.message}\nlast state: ${JSON.stringify({ ...last, info: undefined, param: undefined })}`);
  }
}

/** Text of the first shown element of the selector, or ''. */
function visibleText(selector) {
  return app.browser.execute((sel) => {
    for (const el of document.querySelectorAll(sel)) if (el.offsetParent !== null) return el.innerText.trim();
    return '';
  }, selector);
}

function untilText(selector, expected, what = `"${expected}" in ${selector}`) {
  return untilPage(app, async () => (await visibleText(selector)) === expected, { timeout: WAIT, every: 50, what });
}

/** Whether the known device is plugged in: its line's name exists only then. */
const plugged = () => fs.existsSync(line);

/** Logs in through the password dialog over the main view; gives once the load is done. */
async function enterPassword() {
  await typePassword(app, '.login-dialog', PASSWORD);
  await click(app, '.login-dialog .login-confirm');
  await until((s) => s.status === 'connected' && s.route === '/velantor/main', 'connected again', { device: true });
  await toastMatching(app, /^Load ok!$/, { device: true });
}

/** Whether the password dialog shows, ready to be typed into. */
function passwordDialogReady() {
  return app.browser.execute(() => {
    const input = document.querySelector('.login-dialog input');
    return !!input && input.offsetParent !== null && !input.disabled;
  });
}

/**
 * Whether the password dialog is off the page: never opened, or hidden with
 * its veil once its fade has ended (the dialog stays on the page, hidden, to
 * be shown again).
 */
function passwordDialogGone() {
  return app.browser.execute(() => {
    const veil = document.querySelector('.login-dialog')?.closest('.el-modal-dialog');
    return !veil || veil.getClientRects().length === 0;
  });
}

/** Plugs the device in again and logs in through the password dialog over the main view. */
async function reconnect() {
  await sim.control('plug');
  await untilPage(app, () => visibleText('.login-dialog'), { timeout: DEVICE_WAIT, what: 'the password dialog' });
  await enterPassword();
}

/** Pulls the cable; gives once the page has seen the link go. */
async function unplug() {
  await sim.control('unplug');
  await until((s) => !['init', 'login', 'connected'].includes(s.status), 'the link lost');
}

const frames = () => sim.transcript().map((t) => t.frame);

/**
 * A save cut by the lost link, the device plugged in again and logged in to:
 * the save's message kept, marked as the previous connection's. Gives the
 * match of the message as first shown.
 */
async function keptSaveReport() {
  // The last parameter is never answered: the save cannot end before the cable goes.
  await sim.control('silent-key welvoice');
  const mark = frames().length;
  const saveFrames = () => sim.transcript().slice(mark).filter((t) => !t.items.some(([k]) => k === 'tool' || k === 'getinfo'));
  const since = await linkMark(app);
  await click(app, '.top-bar .action-saveDevice');
  await untilDevice(app, () => saveFrames().length >= 5, { timeout: DEVICE_WAIT, every: 10, what: 'the save under way', since });
  await unplug();
  const told = await toastMatching(app, /^Lost connection with the device during the save: saved (\d+) of (\d+) parameters\./);
  await sim.control('answer-key welvoice');
  await reconnect();
  // Kept, and now plainly about the connection before.
  await toastMatching(app, new RegExp(`^${EARLIER} Lost connection with the device during the save`));
  assert.ok((await toasts(app)).includes(`${EARLIER} ${told.input}`), JSON.stringify(await toasts(app)));
  return told;
}

/** Texts of the messages that show and are not on their way out. */
function standingToasts() {
  return app.browser.execute(() =>
    [...document.querySelectorAll('.el-message')]
      .filter((m) => m.getClientRects().length > 0 && !/-leave-/.test(m.className))
      .map((m) => m.querySelector('.el-message__content')?.textContent.trim() ?? ''),
  );
}

/** Whether the Reboot Device confirmation is on the page (shown, or on its way out). */
function restartAsked() {
  return app.browser.execute(
    (ask) => [...document.querySelectorAll('.el-message-box__message')].some((m) => m.textContent.trim() === ask),
    RESTART_ASK,
  );
}

/** Clicks the page beside the message box, on the veil around it. */
async function clickBeside() {
  const veil = await app.browser.$('.el-overlay-message-box');
  const { width } = await veil.getSize();
  await veil.click({ x: 20 - Math.floor(width / 2), y: 0 });
}

before(async () => {
  if (skip) return;
  work = fs.mkdtempSync(path.join(os.tmpdir(), 'velantor-outcomes-'));
  answers = path.join(work, 'dialog-answers');
  fs.writeFileSync(answers, '');
  line = path.join(work, 'ttyKNOWN');
  const unknownLine = path.join(work, 'ttyUNKNOWN');
  // A device of a model nobody knows waits unplugged until the last suite.
  unknown = await Devsim.start(['--shake-e', 'ZZ7Q2227', '--control', '--link', unknownLine, '--time-limit', '1800']);
  await unknown.control('unplug');
  sim = await Devsim.start([
    '--profile', path.join(repo, 'tools/devsim/profiles/kx7d2227.json'),
    '--shake-f', '1', '--password', PASSWORD,
    '--control', '--link', line, '--time-limit', '1800',
  ]);
  app = await App.start({
    config: { locale: 'en', allPortScan: true, loadOption: { apply: true, pollInterval: 1500 } },
    env: { VELANTOR_TEST_DIALOG_ANSWERS: answers, VELANTOR_EXTRA_SERIAL_PORTS: `${line}:${unknownLine}` },
  });
  await app.ready();
});

after(async () => {
  await app?.close();
  await sim?.stop();
  await unknown?.stop();
  if (work) fs.rmSync(work, { recursive: true, force: true });
});

/** Logs in on the password page; gives once the main view has loaded. */
async function logIn() {
  await until((s) => s.route === '/velantor/login', 'the password page', { timeout: DEVICE_WAIT });
  await typePassword(app, '.login-view', PASSWORD);
  await app.browser.keys('Enter');
  await until((s) => s.route === '/velantor/main' && s.status === 'connected', 'the main view, connected', { device: true });
  await toastMatching(app, /^Load ok!$/, { device: true });
  await closeToasts(app);
}

let unrecoverable = null;

/**
 * Before each test: the known device plugged in and logged in to, whatever an
 * earlier failure left (the cable out, the password asked again), then the
 * connected, idle page with nothing over it (recover). Once that fails, every
 * later test fails at once saying why.
 */
async function backToWork() {
  if (unrecoverable) throw new Error(`the page did not come back after an earlier failure, so this test cannot start:\n${unrecoverable}`);
  try {
    // The device as the tests expect it: it answers every key and stays.
    await sim.control('unplug-after-fdisk off');
    await sim.control('answer-key welvoice');
    if (!plugged()) await sim.control('plug');
    // The device connected, or asking for its password (on the password
    // page, or in the dialog over the main view).
    const asked = await untilPage(
      app,
      async () => {
        const s = await storeState(app);
        if (s.status === 'connected') return 'nothing';
        if (s.route === '/velantor/login') return 'page';
        return s.status === 'init' && (await passwordDialogReady()) && 'dialog';
      },
      { timeout: DEVICE_WAIT, what: 'the device connected or asking for its password' },
    );
    if (asked === 'page') await logIn();
    if (asked === 'dialog') await enterPassword();
    await recover(app, { timeout: WAIT });
  } catch (e) {
    unrecoverable ??= String(e?.message ?? e);
    throw e;
  }
}

beforeEach(() => (skip ? undefined : backToWork()));

describe('outcomes of operations across a lost and found link', { skip }, () => {
  before(logIn);

  test('link lost during a format: the lost-connection result stays over the new login and its load, until closed', async () => {
    // The format never gets past 30 %.
    await sim.control('fdisk-progress 10,20,30');
    await click(app, '.top-bar .action-fdisk');
    const since = await linkMark(app);
    await click(app, '.fdisk-confirm .fdisk-ok');
    await untilDevice(app, () => app.browser.execute(() => Number(document.querySelector('.fdisk-progress')?.dataset.progress) > 0), {
      timeout: DEVICE_WAIT,
      what: 'the format under way',
      since,
    });
    await unplug();
    await untilText('.fdisk-result-message', LOST);
    await reconnect();
    // The new login's load is done: the outcome is still there, marked as
    // the previous connection's, and the failure is still in the record.
    const s = await until((st) => !st.loading, 'the load done', { device: true });
    assert.equal(await visibleText('.fdisk-result-message'), LOST);
    assert.equal(await visibleText('.fdisk-result-earlier'), `${EARLIER} Format Disk`);
    assert.equal(s.error?.content, 'Format Disk: Format disk failed');
    // The poll keeps running behind it; the result stays.
    const mark = frames().length;
    await untilDevice(app, () => frames().slice(mark).some((f) => f.endsWith('getinfo#system')), { timeout: DEVICE_WAIT, what: 'a poll' });
    assert.equal(await visibleText('.fdisk-result-message'), LOST);
    await click(app, '.fdisk-result-ok');
    await untilText('.fdisk-result-message', '', 'the result closed');
  });

  test('link lost in the second between 100 % and the result: the success stays over the new login', async (t) => {
    await sim.control('fdisk-progress 50,100');
    // The device goes by itself a moment after the page has its 100 %, well
    // within the second the page waits before it shows the success.
    await sim.control(`unplug-after-fdisk ${UNPLUG_AFTER_100_MS}`);
    // What the page went through, in order: the lost link and the result,
    // each noted as it happens; and when, with the time of 100 %.
    await app.browser.execute(() => {
      const device = document.querySelector('#app').__vue_app__.config.globalProperties.$pinia._s.get('device');
      const seen = (window.__outcomeSeen = []);
      const times = (window.__outcomeTimes = {});
      device.$subscribe(
        () => {
          if (window.__outcomeSeen !== seen) return;
          if (device.devStatus === 'disconnect' && !seen.includes('disconnect')) {
            seen.push('disconnect');
            times.lost = performance.now();
          }
        },
        { flush: 'sync', detached: true },
      );
      const observer = new MutationObserver(() => {
        if (window.__outcomeSeen !== seen) return observer.disconnect();
        if (times.full === undefined && document.querySelector('.fdisk-progress')?.dataset.progress === '100') times.full = performance.now();
        const el = [...document.querySelectorAll('.fdisk-result-message')].find((e) => e.offsetParent !== null);
        if (el && !seen.some((e) => e.startsWith('result'))) {
          seen.push(`result: ${el.textContent.trim()}`);
          times.result = performance.now();
          observer.disconnect();
        }
      });
      observer.observe(document.body, { subtree: true, childList: true, attributes: true, characterData: true });
    });
    const seen = () => app.browser.execute(() => window.__outcomeSeen);
    const times = () => app.browser.execute(() => window.__outcomeTimes);
    await click(app, '.top-bar .action-fdisk');
    await click(app, '.fdisk-confirm .fdisk-ok');
    // A link lost before 100 % ends the format at once, with its own result.
    await untilPage(app, async () => (await seen()).some((e) => e.startsWith('result')), { timeout: DEVICE_WAIT, what: 'a result' });
    const order = await seen();
    const at = await times();
    const after100 = (k) => (at[k] === undefined ? 'never' : `${Math.round(at[k] - at.full)} ms`);
    const when = at.full === undefined ? 'no 100 % shown' : `after 100 %: link lost ${after100('lost')}, result ${after100('result')}`;
    t.diagnostic(when);
    assert.ok(!plugged(), 'the device unplugged itself');
    assert.deepEqual(order, ['disconnect', 'result: Format disk success'], `the device reported 100 %: the disk is formatted (${when})`);
    await reconnect();
    const s = await until((st) => !st.loading, 'the load done', { device: true });
    assert.equal(await visibleText('.fdisk-result-message'), 'Format disk success');
    assert.equal(await visibleText('.fdisk-result-earlier'), `${EARLIER} Format Disk`);
    assert.equal(s.error, null);
    await click(app, '.fdisk-result-ok');
    await untilText('.fdisk-result-message', '', 'the result closed');
    await closeToasts(app);
  });

  test('a save cut by the lost link: its message, marked as before the reconnection, lies under the Restore Factory confirmation and off the top bar', async () => {
    const told = await keptSaveReport();

    // In a small window the message and the dialog share the same height:
    // the confirmation lies above the message, whose offset keeps it below
    // the top bar.
    try {
      await atSmallSizes(told);
    } finally {
      await app.browser.setWindowSize(1180, 946);
    }
    assert.ok(!frames().some((f) => f.includes('restore#')), 'nothing reset');
    await closeToasts(app);
    await untilPage(app, async () => (await toasts(app)).length === 0, { timeout: WAIT, what: 'the message closed' });
  });

  test('the Reboot Device confirmation asked of the link that went closes with the new link; nothing restarts', async () => {
    await click(app, '.top-bar .action-restart');
    await untilText('.el-message-box__message', RESTART_ASK);
    await unplug();
    await reconnect();
    await until((s) => !s.loading, 'the load done', { device: true });
    assert.equal(await restartAsked(), false, 'the confirmation is gone');
    assert.ok(!frames().some((f) => f.includes('restart#')), 'nothing restarted');
  });

  test('Escape, Cancel or a click beside the Reboot Device confirmation closes it alone: the kept save message stays', async () => {
    const told = await keptSaveReport();
    const kept = `${EARLIER} ${told.input}`;
    const ways = [
      ['Escape', () => app.browser.keys('Escape')],
      ['Cancel', () => click(app, '.el-message-box__btns button:not(.el-button--primary)')],
      ['a click beside it', clickBeside],
    ];
    for (const [how, dismiss] of ways) {
      await click(app, '.top-bar .action-restart');
      await untilText('.el-message-box__message', RESTART_ASK);
      await dismiss();
      // Gone from the page: whatever the same key or click closed has begun
      // to go by then.
      await untilPage(app, async () => !(await restartAsked()), { timeout: WAIT, what: `${how}: the confirmation closed` });
      assert.ok((await standingToasts()).includes(kept), `${how}: the kept message went: ${JSON.stringify(await standingToasts())}`);
    }
    assert.ok(!frames().some((f) => f.includes('restart#')), 'nothing restarted');
    await closeToasts(app);
    await untilPage(app, async () => (await toasts(app)).length === 0, { timeout: WAIT, what: 'the message closed' });
  });

  async function atSmallSizes(told) {
    // The reconnection's password dialog may still be fading out over the
    // page: the top bar is looked at once it has gone.
    await untilPage(app, passwordDialogGone, { timeout: WAIT, what: 'the password dialog faded out' });
    for (const [width, height] of [[800, 600], [640, 480]]) {
      await app.browser.setWindowSize(width, height);
      await untilPage(app, () => app.browser.execute((w) => window.innerWidth === w, width), { timeout: WAIT, what: `a ${width} pixel wide page` });
      for (const part of ['.top-bar .top-bar-action', '.top-bar .link-state-text']) {
        const over = await covers(app, part);
        assert.ok(over.length > 0 && over.every((c) => c === ''), `${width}×${height}: ${part} is covered by ${over.filter(Boolean).join('; ')}`);
      }
      await click(app, '.top-bar .action-restore');
      await untilText('.restore-tip .font-bold', 'Sensitive operation');
      for (const part of ['.restore-tip .font-bold', '.restore-tip-message', '.restore-cancel', '.restore-confirm']) {
        assert.deepEqual(await covers(app, part), [''], `${width}×${height}: ${part} is covered by ${await coveredBy(app, part)}`);
      }
      assert.ok((await toasts(app)).includes(`${EARLIER} ${told.input}`), 'the message is still there');
      await click(app, '.restore-tip .restore-cancel');
      await untilText('.restore-tip .font-bold', '', 'the confirmation closed');
    }
  }

  test('the debug bar\'s raw text is one write entry in the saved device log', async () => {
    await click(app, '.menu-bar .menu-logs');
    await click(app, '.log-bar .capture-button');
    await untilDevice(app, () => visibleText('.log-bar .capture-button').then((t) => /STOP\(/.test(t)), { timeout: DEVICE_WAIT, what: 'capturing' });
    const raw = `*pwd#${PASSWORD}#getinfo#status*`;
    const input = await app.browser.$('.debug-bar textarea');
    await input.setValue(raw);
    await click(app, '.debug-bar .send-button');
    await untilDevice(app, () => frames().includes(`pwd#${PASSWORD}#getinfo#status`), { timeout: DEVICE_WAIT, what: 'the raw text on the device' });
    await untilPage(app, async () => (await input.getValue()) === '', { timeout: WAIT, what: 'the text sent' });
    await click(app, '.log-bar .capture-button');
    await untilDevice(app, () => visibleText('.log-bar .capture-button').then((t) => !/STOP\(/.test(t)), { timeout: DEVICE_WAIT, what: 'capture off' });
    const file = path.join(work, 'device.log');
    fs.writeFileSync(answers, JSON.stringify(file) + '\n');
    await click(app, '.log-bar .save-button');
    const text = await untilPage(app, () => fs.existsSync(file) && fs.readFileSync(file, 'utf8'), { timeout: WAIT, what: 'the saved log' });
    const entries = text.split(/\n(?=(?:read|write):\n)/);
    const sent = entries.filter((e) => e.includes('getinfo#status'));
    assert.deepEqual(
      sent.map((e) => e.replace(/\n.* --> /, ' ')),
      ['write: *pwd#******#getinfo#status*'],
      text.slice(-1500),
    );
    assert.equal(frames().filter((f) => f === `pwd#${PASSWORD}#getinfo#status`).length, 1);
    assert.ok(!text.includes(PASSWORD));
    await click(app, '.menu-bar .menu-info');
  });
});

describe('a device of an unknown model after a known one', { skip }, () => {
  test('nothing of the known device stays: its information, pages and top-bar operations go', async () => {
    if ((await storeState(app)).route === '/velantor/login') await logIn();
    await until((s) => s.status === 'connected' && s.devInfo?.e === 'KX7D2227' && Object.keys(s.info).length > 0, 'the known device shown', {
      device: true,
    });
    await unplug();
    await unknown.control('plug');
    await untilText('.alert-message', 'This device is not supported! (ZZ7Q2227)', 'the "not supported" alert');
    const check = async (when) => {
      const s = await storeState(app);
      assert.equal(s.route, '/velantor/search', when);
      assert.notEqual(s.devInfo?.e, 'KX7D2227', when);
      assert.deepEqual([s.info, s.param, s.error], [{}, {}, null], when);
      // (the main view fades out)
      await untilPage(
        app,
        () => app.browser.execute(() => [...document.querySelectorAll('.top-bar, .menu-bar, .page-area')].every((e) => e.offsetParent === null)),
        { timeout: WAIT, what: `${when}: no top bar, menu or device page` },
      );
    };
    await check('with the alert');
    await click(app, '.alert-message ~ button');
    await untilText('.alert-message', '', 'the alert closed');
    await check('after Confirm');
    await unknown.control('unplug');
  });
});
