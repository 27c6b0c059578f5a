// The device traffic log in the real application, with the log window:
// capture switched on from the log window (the main window writes the
// command to the device), the device's traffic shown there, a raw text with a
// password sent (the device gets it as typed, the log shows it masked), the
// log window closed and opened again with the log handed back and forth,
// capture switched off, the log saved to a file (and a save that fails), the
// log window's page stopped for a while and going on, and the application
// closed with capture on: from the title bar, and by the window manager.
// Then a log folder that cannot be written: two devices one after the
// other, the entries of each kept under its own name whatever the failed
// saves, the failure kept on screen and in the error record (also through a
// "Load from device"), and a close that asks where the entries that cannot be
// written should go (the same file given for both devices is asked for
// again). Last, a termination signal with capture on and that folder
// unusable: the log is written beside it, and the application log says where;
// and one sent to the application and its web processes at once, as Ctrl+C in
// a terminal or a logout does: the pages live on and write the log first; and
// one after the main window's page is gone while the log window holds the
// log: the log window writes it and ends the application.
//
// The simulated device is found on its port and logged in to; the main view's
// heartbeat and refresh then talk to it several times a second, beside what
// the log window sends, so the log holds both directions.
// lane seconds: 60
import { describe, test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { requires, waitFor } from '../lib/env.mjs';
import { App } from '../lib/app.mjs';
import { flow, untilDevice, untilPage } from '../lib/link.mjs';
import { click as clickOn, errorRecordsShown, toastMatching, toasts } from '../lib/screen.mjs';
import { Devsim } from '../lib/devsim.mjs';
import { childProcesses, closeLikeWindowManager, standingStill, webProcesses } from '../lib/windows.mjs';
import {
  PROFILE,
  WAIT,
  SECRET,
  ENTRY,
  entriesOf,
  deviceLogs,
  namedAfter,
  logged,
  login,
  ended,
  startLoggedIn,
  captureAndSend,
  logState,
  logWindowHolding,
} from '../lib/deviceLog.mjs';

const skip = requires('app', 'webdriver', 'display', 'devsim', 'python3');

describe('device traffic log and the log window', { skip }, () => {
  let app;
  let work;
  let main;
  let logs;
  let answers;
  let firstEntry;
  // The web process of the log window's page.
  let logsProcess;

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

  /**
   * Searches the log window's list for `text` (what was typed there before is
   * replaced). Not with setValue: WebKit's element clear fires "change" but no
   * "input", on which the search box puts its text back, and the keys then
   * go after it.
   */
  async function search(text) {
    const input = await app.browser.$('.search-box input');
    await app.browser.execute((el) => {
      el.value = '';
      el.dispatchEvent(new Event('input', { bubbles: true }));
    }, input);
    await input.addValue(text);
  }

  async function click(selector) {
    const el = await app.browser.$(selector);
    await el.waitForClickable({ timeout: 30_000 });
    await el.click();
  }

  /** Opens the log window from the main window; gives its handle once its log page is up. */
  async function openLogWindow() {
    await app.browser.switchToWindow(main);
    const before = webProcesses(app);
    assert.deepEqual(await app.call('create_log_window'), { ok: null });
    const handles = await app.windows(2);
    logs = handles.find((h) => h !== main);
    await inLogs('the log page', (s) => s.ready);
    // Each window's page has a web process of its own: the new one is the log window's.
    const added = webProcesses(app).filter((p) => !before.includes(p));
    logsProcess = added.length === 1 ? added[0] : `not known: web processes ${before} before it opened, ${webProcesses(app)} after`;
  }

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
    await login(app);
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
    // Searched once the log is there (it brings the search text of the window it came from).
    await inLogs('the log taken over, capture on', (x) => /STOP\(/.test(x.capture));
    // The list shows only what fits: the search brings the first entry into view.
    const stamp = firstEntry.slice(0, 23);
    await search(stamp);
    await inLogs('the log back', (x) => x.search === stamp && x.list.includes(firstEntry));
    await search('MCUTool');
    await inLogs('the raw text back', (x) => x.search === 'MCUTool' && x.list.includes('*pwd#******#MCUTool#*'));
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

  test('a Save to file that cannot be written says why', step(async () => {
    const file = path.join(work, 'no such folder', 'x.log');
    fs.writeFileSync(answers, JSON.stringify(file) + '\n');
    await click('.log-bar .save-button');
    const [, reason] = await toastMatching(app, /^The device log could not be saved: (.+)$/);
    assert.ok(reason.includes(file), reason);
    assert.match(reason, /No such file or directory/);
  }));

  test('a log window that stood still shows that time\'s traffic at its own times, and the time capture really ran', step(async () => {
    await click('.log-bar .capture-button');
    await inLogs('capturing', (s) => /STOP\(\d\d:\d\d\)/.test(s.capture));
    // Capture began before this moment.
    const capturing = Date.now();
    const transcript = () => app.devsim.transcript();
    let stopAt;
    let goAt;
    let during;
    assert.equal(typeof logsProcess, 'number', `the log window's web process is ${logsProcess}`);
    await standingStill(logsProcess, async () => {
      stopAt = Date.now();
      const mark = transcript().length;
      // Meanwhile the main window goes on with the device: a Load from
      // device, and its refresh for at least five seconds of the device's clock.
      await app.browser.switchToWindow(main);
      await click('.top-bar .action-loadDevice');
      // (this device answers some of the groups only)
      await toastMatching(app, /^(Load ok!|Read \d+ of \d+ information groups)/, { device: true });
      await untilDevice(
        app,
        () => {
          const got = transcript().slice(mark);
          return got.length > 1 && got.at(-1).t_ms - got[0].t_ms >= 5000;
        },
        { ...WAIT, what: 'five seconds of traffic' },
      );
      during = transcript().slice(mark);
      goAt = Date.now();
    });
    // Once it goes on, the log window gets all of it, then what comes after.
    const marker = `*pwd#${SECRET}#MCUTool#caught-up*`;
    await app.browser.switchToWindow(logs);
    await search('caught-up');
    await (await app.browser.$('.debug-bar textarea')).setValue(marker);
    await click('.debug-bar .send-button');
    await inLogs('the text sent after in the list', (x) => x.matches === '1/1');
    // The counter shows the time since capture began, the standstill included.
    const readAt = Date.now();
    const shown = /STOP\((\d\d):(\d\d)\)/.exec((await logState(app.browser)).capture);
    assert.ok(shown, 'the capture counter');
    const counted = +shown[1] * 60 + +shown[2];
    assert.ok(counted >= Math.floor((readAt - capturing) / 1000) - 2, `counter ${shown[0]}, ${readAt - capturing} ms after capture began`);

    const file = path.join(work, 'stood-still.log');
    fs.writeFileSync(answers, JSON.stringify(file) + '\n');
    await click('.log-bar .save-button');
    const entries = entriesOf(await waitFor(() => fs.existsSync(file) && fs.readFileSync(file, 'utf8'), { ...WAIT, what: 'the saved file' }));
    // In the order they happened, without a hole where the window stood still.
    for (let i = 1; i < entries.length; i++) assert.ok(entries[i].time >= entries[i - 1].time, `entry ${i} goes back in time`);
    // Every frame the device got meanwhile is in an entry of that time
    // (written at most a moment before the device had it).
    const meanwhile = entries
      .filter((e) => e.kind === 'write' && e.time >= stopAt - 1000 && e.time <= goAt)
      .map((e) => e.text)
      .join('\n');
    for (const frame of new Set(during.map((t) => t.frame))) {
      const got = during.filter((t) => t.frame === frame).length;
      const shown = meanwhile.split(logged(frame)).length - 1;
      assert.ok(shown >= got, `the device got ${logged(frame)} ${got} times while the log window stood still; the log has it ${shown} times then`);
    }
  }));

  test('closed from the title bar, confirmed, the application writes the captured log first', step(async () => {
    const marker = `*pwd#${SECRET}#MCUTool#last-words*`;
    await search('last-words');
    await (await app.browser.$('.debug-bar textarea')).setValue(marker);
    await click('.debug-bar .send-button');
    await inLogs('the last text in the list', (x) => x.matches === '1/1');
    await app.browser.switchToWindow(main);
    await click('.title-bar .window-close');
    const box = await app.browser.$('.base-elmessagebox');
    await box.waitForDisplayed({ timeout: 30_000 });
    assert.match(await box.getText(), /device log not yet saved is written into the log folder first/);
    await click('.base-elmessagebox .el-button--primary');
    await ended(app);
    const files = deviceLogs(app);
    const text = Object.values(files).find((t) => t.includes(`--> ${logged(marker.slice(1, -1))}`));
    assert.ok(text, `logs/device: ${JSON.stringify(Object.keys(files))}`);
    assert.ok(!text.includes(SECRET));
    // Named after the device whose traffic it holds; no temporary file left.
    namedAfter(files, 'V2', '860000000000042');
  }));
});

describe('the window manager closes the application while capture is on', { skip }, () => {
  let app;

  before(async () => {
    app = await startLoggedIn();
  });

  after(() => app?.close());

  test('the main window writes the log it holds before it goes', async () => {
    await (await app.browser.$('.menu-bar .menu-logs')).click();
    const marker = await captureAndSend(app, 'bye');
    closeLikeWindowManager(app, 'Velantor');
    await ended(app);
    const files = deviceLogs(app);
    const text = Object.values(files).find((t) => t.includes(`--> ${logged(marker.slice(1, -1))}`));
    assert.ok(text, `logs/device: ${JSON.stringify(Object.keys(files))}\n${app.logTail()}`);
    namedAfter(files, 'V2', '860000000000042');
    const entries = entriesOf(text);
    assert.ok(entries.some((e) => e.kind === 'read'), 'the device\'s answers are in it');
    assert.ok(entries.some((e) => e.kind === 'write' && /debug#ON/.test(e.text)), 'from the start of the capture');
  });
});

describe('a device log folder that cannot be written', { skip }, () => {
  // Device A first; device B waits unplugged until A is pulled out.
  const A = { a: 'V2', b: '860000000000042' };
  const B = { a: 'B7', b: '869900776655443' };
  const profileOf = (shake) => ({ ...PROFILE, shake: { ...PROFILE.shake, ...shake } });
  let app;
  let work;
  let answers;
  let simA;
  let simB;
  const step = flow();

  const folder = () => path.join(app.dir, 'logs', 'device');
  /** A plain file where the device-log folder should be: nothing can be written there. */
  const blockFolder = () => {
    if (fs.existsSync(folder())) fs.renameSync(folder(), path.join(app.dir, 'logs', `device-${Date.now()}`));
    fs.writeFileSync(folder(), 'not a folder\n');
  };
  const unblockFolder = () => fs.rmSync(folder());

  const FAILED = /^The device log could not be saved into the log folder: (.+)$/;
  const LOADED = /^(Load ok!|Read \d+ of \d+ information groups)/;

  /** What the checks read from the main window's page. */
  function pageState() {
    return app.browser.execute(() => {
      const pinia = document.querySelector('#app')?.__vue_app__?.config.globalProperties.$pinia;
      const messages = [...document.querySelectorAll('.el-message')]
        .filter((m) => m.getClientRects().length > 0 && !/-leave-/.test(m.className))
        .map((m) => ({ text: m.querySelector('.el-message__content')?.textContent.trim() ?? '', closable: !!m.querySelector('.el-message__closeBtn') }));
      return {
        route: location.hash.replace(/^#/, ''),
        model: pinia?._s.get('device')?.devInfo?.b,
        record: pinia?._s.get('errorLog')?.errorRecord ?? null,
        messages,
        list: document.querySelector('.log-area')?.textContent ?? '',
        capture: document.querySelector('.log-bar .capture-button')?.textContent.trim() ?? '',
        asking: [...document.querySelectorAll('.unsaved-log-box')].some((b) => b.getClientRects().length > 0),
        questions: [...document.querySelectorAll('.unsaved-log-box')].filter((b) => b.getClientRects().length > 0).map((b) => b.textContent ?? ''),
      };
    });
  }

  async function until(check, what, options = {}) {
    let last;
    try {
      return await untilPage(app, async () => {
        last = await pageState();
        return check(last) && last;
      }, { ...WAIT, what, ...options });
    } catch (e) {
      throw new Error(`${e.message}\npage: ${JSON.stringify({ ...last, list: last?.list.slice(-400) })}`);
    }
  }

  /** The failure's message, kept: it has a close button. */
  const failure = (s) => s.messages.find((m) => FAILED.test(m.text));

  /** Sends a raw text from the main window's log page; gives the text as the log shows it. */
  async function sendMarker(name) {
    const marker = `*pwd#${SECRET}#MCUTool#${name}*`;
    await (await app.browser.$('.debug-bar textarea')).setValue(marker);
    await clickOn(app, '.debug-bar .send-button');
    const shown = logged(marker.slice(1, -1));
    await until((s) => s.list.includes(shown), `${name} in the list`);
    return shown;
  }

  async function logsPage() {
    await clickOn(app, '.menu-bar .menu-logs');
    await until((s) => !!s.capture, 'the log page');
  }

  /** The question asked on closing: its text. */
  async function question() {
    const box = await app.browser.$('.unsaved-log-box');
    await box.waitForDisplayed({ timeout: 30_000 });
    return box.getText();
  }

  before(async () => {
    work = fs.mkdtempSync(path.join(os.tmpdir(), 'velantor-logs-unwritable-'));
    answers = path.join(work, 'dialog-answers');
    fs.writeFileSync(answers, '');
    const lineA = path.join(work, 'ttyA');
    const lineB = path.join(work, 'ttyB');
    simA = await Devsim.start(['--control', '--link', lineA, '--time-limit', '900'], { profile: profileOf(A) });
    simB = await Devsim.start(['--control', '--link', lineB, '--time-limit', '900'], { profile: profileOf(B) });
    await simB.control('unplug');
    app = await App.start({
      config: { locale: 'en', allPortScan: true, loadOption: { apply: true, pollInterval: 1500 } },
      env: { VELANTOR_TEST_DIALOG_ANSWERS: answers, VELANTOR_EXTRA_SERIAL_PORTS: `${lineA}:${lineB}` },
      files: { 'logs/device': 'not a folder\n' },
    });
    await app.ready();
    await login(app);
  });

  after(async () => {
    await app?.close();
    await simA?.stop();
    await simB?.stop();
    if (work) fs.rmSync(work, { recursive: true, force: true });
  });

  test('the save at a device change fails: the message stays, the error record names the first device, also through "Load from device"', step(async () => {
    await logsPage();
    await clickOn(app, '.log-bar .capture-button');
    await until((s) => /STOP\(/.test(s.capture), 'capturing');
    await sendMarker('from-A');
    await simA.control('unplug');
    await simB.control('plug');
    const s = await until((x) => x.route === '/velantor/login' && x.model === B.b && failure(x), 'the failure on the second device\'s password page');
    assert.ok(failure(s).closable, `a message that stays until closed: ${JSON.stringify(s.messages)}`);
    assert.equal(s.record?.imei, A.b, JSON.stringify(s.record));
    assert.match(s.record.content, FAILED);
    // The message is still there once the second device is logged in to and
    // read.
    await login(app);
    await toastMatching(app, LOADED, { device: true });
    const later = await pageState();
    assert.ok(failure(later), JSON.stringify(later.messages));
    // "Load from device" on the second device leaves the record of the
    // first one's entries: it goes only when they are written.
    // (Its message says what the login's load said: that one is closed first.)
    await clickOn(app, '.menu-bar .menu-info');
    await app.browser.execute((source) => {
      for (const m of document.querySelectorAll('.el-message')) {
        if (new RegExp(source).test(m.querySelector('.el-message__content')?.textContent.trim() ?? '')) m.querySelector('.el-message__closeBtn')?.click();
      }
    }, LOADED.source);
    await waitFor(async () => !(await toasts(app)).some((t) => LOADED.test(t)), { ...WAIT, what: 'the login\'s load message gone' });
    await clickOn(app, '.top-bar .action-loadDevice');
    await toastMatching(app, LOADED, { device: true });
    const shown = await errorRecordsShown(app);
    assert.ok(shown.records.some((r) => r.startsWith(`${A.b} The device log could not be saved into the log folder: `)), JSON.stringify(shown));
    assert.ok(failure(await pageState()), 'the failure\'s message stays');
  }));

  test('once the folder can be written, each device\'s entries are saved under its own name', step(async () => {
    await logsPage();
    const fromB = await sendMarker('from-B');
    unblockFolder();
    // The next save: the device changes again.
    await simB.control('unplug');
    await simA.control('plug');
    const files = await waitFor(() => {
      const f = deviceLogs(app);
      const names = Object.keys(f);
      return names.some((n) => n.includes(`_${A.a}_${A.b}`)) && names.some((n) => n.includes(`_${B.a}_${B.b}`)) && f;
    }, { ...WAIT, what: 'a file of each device' });
    for (const [name, text] of Object.entries(files)) {
      if (name.includes(`_${A.a}_${A.b}`)) {
        assert.ok(text.includes(logged(`pwd#${SECRET}#MCUTool#from-A`)), `${name}: ${text.slice(0, 300)}`);
        assert.ok(!text.includes(fromB), `${name} holds the second device's entries`);
      } else {
        assert.match(name, new RegExp(`^\\d{14}_${B.a}_${B.b}(_\\d+)?\\.log$`));
        assert.ok(text.includes(fromB), `${name}: ${text.slice(0, 300)}`);
        assert.ok(!text.includes('from-A'), `${name} holds the first device's entries`);
      }
    }
    // Written now: what reported the failure is gone.
    await until((x) => !failure(x) && x.record === null, 'the failure closed');
    await login(app);
  }));

  test('closed by the window manager with entries that cannot be written, it asks; cancelled, it stays open', step(async () => {
    await logsPage();
    blockFolder();
    await sendMarker('last-A');
    closeLikeWindowManager(app, 'Velantor');
    assert.match(await question(), /could not be saved into the log folder/);
    await app.browser.keys('Escape');
    await until((s) => !s.asking, 'the question closed');
    assert.equal(app.pids().length, 1, 'the application runs on');
    assert.ok(/STOP\(/.test((await pageState()).capture), 'capturing still');
    await sendMarker('after-cancel');
  }));

  test('closed again with entries of two devices, the same file given for both: asked again, why kept on screen, each device\'s entries in a file of their own', step(async () => {
    // The second device: the save at the change fails too, and its own entries join the first's.
    await simA.control('unplug');
    await simB.control('plug');
    await until((x) => x.route === '/velantor/login' && x.model === B.b, 'the second device\'s password page');
    await login(app);
    await logsPage();
    const lastB = await sendMarker('last-B');
    const fromMarker = simB.transcript().findLastIndex((t) => t.frame.includes('#MCUTool#last-B'));
    assert.ok(fromMarker >= 0, 'the second device got the marker');
    const first = path.join(work, 'chosen.log');
    const second = path.join(work, 'chosen-B.log');
    // The second device's file dialog, asked again, is cancelled: the
    // question comes back for its entries alone.
    fs.writeFileSync(answers, [first, first, null].map((p) => JSON.stringify(p)).join('\n') + '\n');
    closeLikeWindowManager(app, 'Velantor');
    assert.match(await question(), new RegExp(`${A.a} ${A.b} \\(\\d+\\), ${B.a} ${B.b} \\(\\d+\\)`));
    await clickOn(app, '.unsaved-log-box .el-button--primary');
    // Why the dialog came back is still on screen once it is gone, until closed.
    const taken = `${first} takes the device log of ${A.a} ${A.b} already: choose another file.`;
    const again = await until(
      (x) => x.questions.length === 1 && x.questions[0].includes(`${B.a} ${B.b} (`) && !x.questions[0].includes(A.b) && x.messages.some((m) => m.text === taken),
      'the question again for the second device\'s entries, the file taken said',
    );
    assert.ok(again.messages.find((m) => m.text === taken).closable, `a message that stays until closed: ${JSON.stringify(again.messages)}`);
    fs.writeFileSync(answers, JSON.stringify(second) + '\n');
    await clickOn(app, '.unsaved-log-box .el-button--primary');
    await ended(app);
    const read = (f) => (fs.existsSync(f) ? fs.readFileSync(f, 'utf8') : '');
    const textA = read(first);
    const textB = read(second);
    for (const name of ['last-A', 'after-cancel']) assert.ok(textA.includes(logged(`pwd#${SECRET}#MCUTool#${name}`)), `${name} in ${first}: ${textA.slice(-400)}`);
    assert.ok(!textA.includes(lastB), `the first device's file holds none of the second's entries: ${textA.slice(-400)}`);
    assert.ok(textB.includes(lastB) && !textB.includes('last-A') && !textB.includes('after-cancel'), `${second}: ${textB.slice(0, 400)}`);
    const asked = fs.readFileSync(answers + '.asked', 'utf8').trim().split('\n').map((l) => JSON.parse(l));
    assert.deepEqual(
      asked.map((a) => a.args.defaultPath.replace(/^\d{14}_/, '')),
      [`${A.a}_${A.b}.log`, `${B.a}_${B.b}.log`, `${B.a}_${B.b}.log`, `${B.a}_${B.b}.log`],
      'the file given for the first device is asked for again for the second, and once more after the question',
    );
    // Whole entries only.
    entriesOf(textA);
    entriesOf(textB);
    // Everything the second device got after the marker is in its file,
    // also what came after the files were chosen (the log folder still unusable).
    const after = simB.transcript().slice(fromMarker + 1);
    for (const frame of new Set(after.map((t) => t.frame))) {
      const got = after.filter((t) => t.frame === frame).length;
      const shown = textB.split(logged(frame)).length - 1;
      assert.ok(shown >= got, `the second device got ${logged(frame)} ${got} times after the marker; its file has it ${shown} times\n${app.logTail()}`);
    }
  }));
});

describe('a termination signal ends the application as a close does', { skip }, () => {
  let app;

  before(async () => {
    // The device-log folder cannot be written: nobody can be asked where instead.
    app = await startLoggedIn({ files: { 'logs/device': 'not a folder\n' } });
  });

  after(() => app?.close());

  test('SIGTERM with capture on in the log window: the log is written where it can be, and the application log says where', async () => {
    const main = await app.browser.getWindowHandle();
    assert.deepEqual(await app.call('create_log_window'), { ok: null });
    const logs = (await app.windows(2)).find((h) => h !== main);
    await app.browser.switchToWindow(logs);
    const marker = await captureAndSend(app, 'terminated');
    const [pid] = app.pids();
    process.kill(pid, 'SIGTERM');
    await ended(app);
    // The logs folder beside the unusable device-log folder took it.
    const { device: blocked, ...files } = deviceLogs(app, path.join(app.dir, 'logs'));
    assert.equal(blocked, 'not a folder\n');
    namedAfter(files, 'V2', '860000000000042');
    const [[name, text]] = Object.entries(files);
    assert.ok(text.includes(`--> ${logged(marker.slice(1, -1))}`), `${name}: ${text.slice(-400)}`);
    assert.ok(entriesOf(text).some((e) => e.kind === 'read'), 'the device\'s answers are in it');
    const log = app.log();
    assert.match(log, /Received SIGTERM/);
    assert.ok(log.includes(`written into ${path.join(app.dir, 'logs', name)}`), app.logTail());
  });
});

describe('a termination signal to the whole process group ends the application as a close does', { skip }, () => {
  let app;

  before(async () => {
    app = await startLoggedIn();
  });

  after(() => app?.close());

  test('SIGTERM to the application and its web and network processes at once: the log is written, every process ends', async () => {
    await (await app.browser.$('.menu-bar .menu-logs')).click();
    const marker = await captureAndSend(app, 'group');
    const [pid] = app.pids();
    const children = childProcesses(pid);
    const names = children.map((c) => c.name);
    assert.ok(names.some((n) => n.startsWith('WebKitWebProces')), `children: ${names.join(', ')}`);
    assert.ok(names.some((n) => n.startsWith('WebKitNetworkPr')), `children: ${names.join(', ')}`);
    // As the terminal or the session does: every process of the group in one go.
    for (const p of [pid, ...children.map((c) => c.pid)]) process.kill(p, 'SIGTERM');
    await ended(app);
    const alive = (p) => {
      try {
        return !/^\S+ \(.*\) Z/.test(fs.readFileSync(`/proc/${p}/stat`, 'utf8'));
      } catch {
        return false;
      }
    };
    await waitFor(() => !children.some((c) => alive(c.pid)), { timeout: 30_000, every: 100, what: `the application's processes ended: ${names.join(', ')}` });
    const files = deviceLogs(app);
    const text = Object.values(files).find((t) => t.includes(`--> ${logged(marker.slice(1, -1))}`));
    assert.ok(text, `logs/device: ${JSON.stringify(Object.keys(files))}\n${app.logTail()}`);
    namedAfter(files, 'V2', '860000000000042');
    assert.ok(entriesOf(text).some((e) => e.kind === 'read'), 'the device\'s answers are in it');
    const log = app.log();
    assert.match(log, /Received SIGTERM/);
    // The pages ended it, not their loss.
    assert.doesNotMatch(log, /is gone|did not end the application/, app.logTail());
  });
});

describe('a termination signal after the main window\'s page is gone', { skip }, () => {
  test('the log window holding the log writes it and ends the application, without the time limit', async (t) => {
    const { app, pages, marker } = await logWindowHolding('orphaned');
    t.after(() => app.close());
    const mainPage = pages.main;
    // The main window's web process is gone; its window stays.
    process.kill(mainPage, 'SIGKILL');
    await waitFor(() => !webProcesses(app).includes(mainPage), { ...WAIT, what: 'the main page gone' });
    const [pid] = app.pids();
    process.kill(pid, 'SIGTERM');
    await ended(app);
    const files = deviceLogs(app);
    const text = Object.values(files).find((t) => t.includes(`--> ${logged(marker.slice(1, -1))}`));
    assert.ok(text, `logs/device: ${JSON.stringify(Object.keys(files))}\n${app.logTail()}`);
    namedAfter(files, 'V2', '860000000000042');
    const log = app.log();
    assert.match(log, /Asking the page of window logs to end the application/);
    assert.ok(!/did not end the application within/.test(log), app.logTail());
  });
});
