// The device traffic log in the real application, with the log window:
// capture switched on from the log window (the main window writes the
// command to the device), the device's traffic shown there, a raw text with a
// password sent (the device gets it as typed, the log shows it masked), the
// log window closed and opened again with the log handed back and forth,
// capture switched off, and the log saved to a file.
//
// The simulated device is found on its port and logged in to; the main view's
// heartbeat and refresh then talk to it several times a second, beside what
// the log window sends, so the log holds both directions.
import { describe, test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { requires, waitFor } from '../lib/env.mjs';
import { App } from '../lib/app.mjs';
import { flow, untilDevice, untilPage } from '../lib/link.mjs';

const skip = requires('app', 'webdriver', 'display', 'devsim');

const PASSWORD = '654321';
const PROFILE = {
  shake: { a: 'V2', b: '860000000000042', c: 'MDVR', d: '2.0', e: 'KY7M2227', f: '1', g: 'ON' },
  password: PASSWORD,
  groups: { system: { paramver: 'KY7M_P1', swver: 'KY7M_V2.1.0', hwver: 'HW3', runt: '360' } },
};

const WAIT = { timeout: 30000, every: 100 };
const SECRET = PASSWORD;
const ENTRY = /^(read|write):\n\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{3} --> /;

/** What the checks read from the log window's page. */
function logState(browser) {
  return browser.execute(() => {
    const text = (sel) => document.querySelector(sel)?.textContent?.replace(/\s+/g, ' ').trim() ?? '';
    return {
      ready: !!window.__KORBI__ && document.readyState === 'complete' && !!document.querySelector('.log-bar'),
      capture: text('.log-bar .capture-button'),
      list: document.querySelector('.log-area')?.textContent ?? '',
    };
  });
}

describe('device traffic log and the log window', { skip }, () => {
  let app;
  let work;
  let main;
  let logs;
  let answers;
  let firstEntry;

  async function inLogs(what, check) {
    let last;
    await app.browser.switchToWindow(logs);
    try {
      return await untilPage(app, async () => {
        last = await logState(app.browser);
        return check(last) && last;
      }, { ...WAIT, what });
    } catch (e) {
      throw new Error(`${e.message}\nlog window: ${JSON.stringify({ ...last, list: last?.list.slice(-800) })}`);
    }
  }

  async function click(selector) {
    const el = await app.browser.$(selector);
    await el.waitForClickable({ timeout: 30_000 });
    await el.click();
  }

  /** Opens the log window from the main window; gives its handle once its log page is up. */
  async function openLogWindow() {
    await app.browser.switchToWindow(main);
    assert.deepEqual(await app.call('create_log_window'), { ok: null });
    const handles = await app.windows(2);
    logs = handles.find((h) => h !== main);
    await inLogs('the log page', (s) => s.ready);
  }

  const route = () => app.browser.execute(() => location.hash.replace(/^#/, ''));
  const frames = () => app.devsim.transcript().map((t) => t.frame);
  // The capture commands the device got, in order: each click sends one, and
  // each move of the log between the windows applies its capture state again.
  const debugSeq = () => frames().flatMap((f) => /(?:^|#)debug#(ON|OFF)\b/i.exec(f)?.[1].toUpperCase() ?? []);
  // What the device receives cannot come once the link is lost: these waits
  // fail then (see link.mjs).
  const untilSeq = (expected) =>
    untilDevice(app, () => JSON.stringify(debugSeq()) === JSON.stringify(expected), { ...WAIT, what: `capture commands ${expected}` }).catch(
      (e) => {
        throw new Error(`the device got ${debugSeq()}; ${e.message}`);
      },
    );
  const deviceGot = (frame) => untilDevice(app, () => frames().includes(frame), { ...WAIT, what: `${frame} on the device` });

  // Each test goes on from where the one before left the log and its window.
  const step = flow();

  before(async () => {
    work = fs.mkdtempSync(path.join(os.tmpdir(), 'velantor-logs-e2e-'));
    // The native save dialog takes its answer from this queue.
    answers = path.join(work, 'dialog-answers');
    fs.writeFileSync(answers, '');
    app = await App.start({
      config: { locale: 'en', loadOption: { apply: true, pollInterval: 1500 } },
      env: { VELANTOR_TEST_DIALOG_ANSWERS: answers },
      devsim: { profile: PROFILE, args: ['--time-limit', '300'] },
    });
    await app.ready();
    main = await app.browser.getWindowHandle();
    // Found, logged in, and the main view's refresh running.
    await untilPage(app, async () => (await route()) === '/velantor/login', { ...WAIT, what: 'the password page' });
    const input = await app.browser.$('.login-view input');
    await input.waitForDisplayed({ timeout: 30_000 });
    await input.addValue(PASSWORD);
    await app.browser.keys('Enter');
    await untilDevice(app, async () => (await route()) === '/velantor/main', { ...WAIT, what: 'the main view' });
    await openLogWindow();
  });

  after(async () => {
    await app?.close();
    if (work) fs.rmSync(work, { recursive: true, force: true });
  });

  test('capture on: one command to the device, and the traffic shows in the log window', step(async () => {
    await click('.log-bar .capture-button');
    await inLogs('capturing', (s) => /STOP\(\d\d:\d\d\)/.test(s.capture));
    // OFF when the log window took the (not capturing) log over, then the click's ON.
    await untilSeq(['OFF', 'ON']);
    // Both directions, with the password masked in the refresh's requests.
    await inLogs(
      'the command and the refresh in the list',
      (s) => /write:\s*\S+ \S+ --> \*(?:pwd#\*+#)?debug#ON,\d+\*/.test(s.list) && /write:\s*\S+ \S+ --> \*pwd#\*{6}#/.test(s.list) && /read:\s*\S+ \S+ --> /.test(s.list),
    );
    const s = await logState(app.browser);
    assert.ok(!s.list.includes(SECRET));
    firstEntry = s.list.match(/\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{3} --> \*(?:pwd#\*+#)?debug#ON,\d+\*/)?.[0];
    assert.ok(firstEntry, s.list.slice(0, 300));
  }));

  test('a raw text with a password reaches the device as typed and shows masked', step(async () => {
    const input = await app.browser.$('.debug-bar textarea');
    await input.setValue(`*pwd#${SECRET}#MCUTool#*`);
    await click('.debug-bar .send-button');
    await deviceGot(`pwd#${SECRET}#MCUTool#`);
    const s = await inLogs('the masked entry', (x) => x.list.includes('*pwd#******#MCUTool#*'));
    assert.ok(!s.list.includes(SECRET));
  }));

  test('closed and opened again, the log window gets the log back, capture still on', step(async () => {
    await click('.title-bar .window-close');
    await app.windows(1);
    // The main window took the log back, and hands it to the new log window.
    await openLogWindow();
    // The list shows only what fits: the search brings the first entry into view.
    const stamp = firstEntry.slice(0, 23);
    await (await app.browser.$('.search-box input')).setValue(stamp);
    await inLogs('the log back', (x) => x.list.includes(firstEntry) && /STOP\(/.test(x.capture));
    await (await app.browser.$('.search-box input')).setValue('MCUTool');
    await inLogs('the raw text back', (x) => x.list.includes('*pwd#******#MCUTool#*'));
    // What is sent from the new window lands in its list too.
    const input = await app.browser.$('.debug-bar textarea');
    await input.setValue(`*pwd#${SECRET}#MCUShake#*`);
    await click('.debug-bar .send-button');
    // (the saved file below shows it landed in this window's list, masked)
    await deviceGot(`pwd#${SECRET}#MCUShake#`);
    assert.ok(!(await logState(app.browser)).list.includes(SECRET));
    // Each move applied the capture state again: ON for the way back and for the way out.
    await untilSeq(['OFF', 'ON', 'ON', 'ON']);
  }));

  test('capture off sends one command; the saved file holds the entries, no clear password', step(async () => {
    await click('.log-bar .capture-button');
    await inLogs('capture off', (s) => !/STOP\(/.test(s.capture));
    await untilSeq(['OFF', 'ON', 'ON', 'ON', 'OFF']);

    const file = path.join(work, 'saved.log');
    fs.writeFileSync(answers, JSON.stringify(file) + '\n');
    await click('.log-bar .save-button');
    const text = await waitFor(() => fs.existsSync(file) && fs.readFileSync(file, 'utf8'), { ...WAIT, what: 'the saved file' });
    assert.ok(!text.includes(SECRET), 'no clear password in the file');
    assert.ok(!/pwd#\*{7,}#/.test(text), 'one mask per password, also for traffic handed over');
    const entries = text.split(/\n(?=(?:read|write):\n)/);
    assert.ok(entries.length >= 4, text.slice(0, 400));
    for (const e of entries) assert.match(e, ENTRY);
    assert.ok(entries.some((e) => e.startsWith('write:') && /--> \S*debug#ON/i.test(e)), 'the capture command is an entry');
    assert.ok(entries.some((e) => e.endsWith('--> *pwd#******#MCUTool#*')));
    assert.ok(entries.some((e) => e.endsWith('--> *pwd#******#MCUShake#*')));
    assert.ok(entries.some((e) => e.startsWith('read:')), 'the device\'s answers are entries');
    // The save dialog was asked once, for a log file.
    const asked = fs.readFileSync(answers + '.asked', 'utf8').trim().split('\n').map((l) => JSON.parse(l));
    assert.equal(asked.length, 1, JSON.stringify(asked));
    assert.equal(asked[0].kind, 'save');
  }));
});
