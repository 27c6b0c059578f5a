// The device traffic log in the real application, with the log window:
// capture switched on from the log window (the main window writes the
// command to the device), the device's traffic shown there, a raw text with a
// password sent (the device gets it as typed, the log shows it masked), the
// log window closed and opened again with the log handed back and forth,
// capture switched off, and the log saved to a file.
//
// The simulated device runs in its MCU mode: once the firmware page has found
// it, the port stays open and the page's device-information refresh writes to
// it every few seconds, beside what the log window sends.
import { describe, test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { requires, waitFor } from '../lib/env.mjs';
import { App } from '../lib/app.mjs';

const skip = requires('app', 'webdriver', 'display', 'devsim');

const WAIT = { timeout: 30000, every: 100 };
const SECRET = '654321';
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

  async function inLogs(what, check) {
    let last;
    await app.browser.switchToWindow(logs);
    try {
      return await waitFor(async () => {
        last = await logState(app.browser);
        return check(last) && last;
      }, { ...WAIT, what });
    } catch (e) {
      throw new Error(`${e.message}\n${JSON.stringify({ ...last, list: last?.list.slice(-800) })}\n${app.log().slice(-3000)}`);
    }
  }

  async function click(selector) {
    const el = await app.browser.$(selector);
    await el.waitForClickable({ timeout: 10000 });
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

  const frames = () => app.devsim.transcript().map((t) => t.frame);
  // The capture commands the device got, in order: each click sends one, and
  // each move of the log between the windows applies its capture state again.
  const debugSeq = () => frames().flatMap((f) => /(?:^|#)debug#(ON|OFF)\b/i.exec(f)?.[1].toUpperCase() ?? []);
  const untilSeq = (expected) =>
    waitFor(() => JSON.stringify(debugSeq()) === JSON.stringify(expected), { ...WAIT, what: `capture commands ${expected}` }).catch(
      (e) => {
        throw new Error(`${e.message}; the device got ${debugSeq()}`);
      },
    );

  before(async () => {
    work = fs.mkdtempSync(path.join(os.tmpdir(), 'velantor-logs-e2e-'));
    // The native save dialog takes its answer from this queue.
    answers = path.join(work, 'dialog-answers');
    fs.writeFileSync(answers, '');
    app = await App.start({
      config: { locale: 'en' },
      env: { VELANTOR_TEST_DIALOG_ANSWERS: answers },
      devsim: ['--mcu', '--time-limit', '300'],
    });
    await app.ready();
    main = await app.browser.getWindowHandle();
    // The firmware page finds the device and keeps its heartbeat going.
    await click('.title-bar .mcu-button');
    await waitFor(() => frames().some((f) => /^MCUTool/i.test(f)), { ...WAIT, what: 'the heartbeat' });
    await openLogWindow();
  });

  after(async () => {
    await app?.close();
    if (work) fs.rmSync(work, { recursive: true, force: true });
  });

  test('capture on: one command to the device, and the traffic shows in the log window', async () => {
    await click('.log-bar .capture-button');
    await inLogs('capturing', (s) => /STOP\(\d\d:\d\d\)/.test(s.capture));
    // OFF when the log window took the (not capturing) log over, then the click's ON.
    await untilSeq(['OFF', 'ON']);
    await inLogs('the command and the refresh in the list', (s) => /write:\s*\S+ \S+ --> \*debug#ON,\d+\*/.test(s.list) && /--> \*MCUShake#?\*/.test(s.list));
  });

  test('a raw text with a password reaches the device as typed and shows masked', async () => {
    const input = await app.browser.$('.debug-bar textarea');
    await input.setValue(`*pwd#${SECRET}#MCUTool#*`);
    await click('.debug-bar .send-button');
    await waitFor(() => frames().includes(`pwd#${SECRET}#MCUTool#`), { ...WAIT, what: 'the raw text on the device' });
    const s = await inLogs('the masked entry', (x) => x.list.includes('*pwd#******#MCUTool#*'));
    assert.ok(!s.list.includes(SECRET));
  });

  test('closed and opened again, the log window gets the log back, capture still on', async () => {
    const before = (await logState(app.browser)).list;
    const firstEntry = before.match(/\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{3} --> \*debug#ON,\d+\*/)?.[0];
    assert.ok(firstEntry, before.slice(0, 300));
    await click('.title-bar .window-close');
    await app.windows(1);
    // The main window took the log back, and hands it to the new log window.
    await openLogWindow();
    await inLogs('the log back', (x) => x.list.includes(firstEntry) && x.list.includes('*pwd#******#MCUTool#*') && /STOP\(/.test(x.capture));
    // What is sent from the new window lands in its list too.
    const input = await app.browser.$('.debug-bar textarea');
    await input.setValue(`*pwd#${SECRET}#MCUShake#*`);
    await click('.debug-bar .send-button');
    const s = await inLogs('the new entry', (x) => x.list.includes('*pwd#******#MCUShake#*'));
    assert.ok(!s.list.includes(SECRET));
    // Each move applied the capture state again: ON for the way back and for the way out.
    await untilSeq(['OFF', 'ON', 'ON', 'ON']);
  });

  test('capture off sends one command; the saved file holds the entries, no clear password', async () => {
    await click('.log-bar .capture-button');
    await inLogs('capture off', (s) => !/STOP\(/.test(s.capture));
    await untilSeq(['OFF', 'ON', 'ON', 'ON', 'OFF']);

    const file = path.join(work, 'saved.log');
    fs.writeFileSync(answers, JSON.stringify(file) + '\n');
    await click('.log-bar .save-button');
    const text = await waitFor(() => fs.existsSync(file) && fs.readFileSync(file, 'utf8'), { ...WAIT, what: 'the saved file' });
    assert.ok(!text.includes(SECRET), 'no clear password in the file');
    const entries = text.split(/\n(?=(?:read|write):\n)/);
    assert.ok(entries.length >= 4, text.slice(0, 400));
    for (const e of entries) assert.match(e, ENTRY);
    assert.ok(entries.some((e) => e.startsWith('write:') && /--> \S*debug#ON/i.test(e)), 'the capture command is an entry');
    assert.ok(entries.some((e) => e.endsWith('--> *pwd#******#MCUTool#*')));
    assert.ok(entries.some((e) => e.endsWith('--> *pwd#******#MCUShake#*')));
    assert.ok(entries.some((e) => e.startsWith('write:') && e.endsWith('--> *MCUShake#*')));
    // The save dialog was asked once, for a log file.
    const asked = fs.readFileSync(answers + '.asked', 'utf8').trim().split('\n').map((l) => JSON.parse(l));
    assert.equal(asked.length, 1, JSON.stringify(asked));
    assert.equal(asked[0].kind, 'save');
  });
});
