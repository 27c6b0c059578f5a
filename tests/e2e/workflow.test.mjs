// The local configuration workflow in the real application against a
// simulated device on a pseudo-terminal: search, login, the automatic load
// and the poll, save with a refused and a silent key, restart and the
// reconnect after it, format, parameter files, restore, a lost link, and
// leaving the workflow; then an unsupported model, one device swapped for
// another, and a cable pulled during a save. One application session for the
// whole file: each device is a simulator of its own that comes and goes on a
// line the application lists, and between the suites the user leaves the
// workflow, attaches the next device and comes back.
// lane seconds: 90
import { describe, test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { repo, requires, waitFor } from '../lib/env.mjs';
import { App } from '../lib/app.mjs';
import { Devsim } from '../lib/devsim.mjs';
import { flow, frames, storeState, untilDevice, untilPage } from '../lib/link.mjs';
import { click, closeToasts, toast, toastMatching, toasts, typePassword } from '../lib/screen.mjs';

const skip = requires('app', 'devsim', 'webdriver', 'display');

const PASSWORD = '246810';
const PROFILE = {
  shake: { a: 'V2', b: '860000000000042', c: 'MDVR', d: '2.0', e: 'KX7R2227', f: '1', g: 'ON' },
  password: PASSWORD,
  groups: {
    system: { paramver: 'KX7R_P1', swver: 'KX7R_V2.1.0', hwver: 'HW3', runt: '360' },
    gnss: { gnss: 'A,12,22.54,114.05' },
    gprs: { csq: '25', operator: 'TestNet' },
    ai: { humanoid: '1,2,3,4,5' },
    video: { chnnum: '4' },
    param: {
      apn: 'cmnet,user,pass,1',
      gmt: '8',
      tcp1: 'srv.example,9000',
      tcp2: 'backup.example,9001',
      devid: '100000042',
      plate: 'AB123',
      lowv: '11',
    },
    diykv: 'Tank:<level:40><temp:21>',
    tcmd: '<Lamp:on,off><Door:open>',
  },
};

const WAIT = 30_000;

/** What the checks read from the page's stores, address and storage. */
function state(app) {
  return storeState(app, { more: true });
}

/** Waits until `check(state)` holds; gives the state (`device` as for toast, see screen.mjs). */
async function until(app, check, what, { device = false, timeout = WAIT } = {}) {
  let last;
  try {
    return await (device ? untilDevice : untilPage)(app, async () => check((last = await state(app))) && last, { timeout, what });
  } catch (e) {
    throw new Error(`${e.message}\nlast state: ${JSON.stringify({ ...last, info: undefined })}`);
  }
}

/** Text of the first visible element of the selector, or ''. */
function visibleText(app, selector) {
  return app.browser.execute((sel) => {
    for (const el of document.querySelectorAll(sel)) if (el.offsetParent !== null) return el.textContent.trim();
    return '';
  }, selector);
}

/**
 * Clicks the title bar's mode switch once the bar has settled: right after a
 * change of mode its buttons still move (the firmware button comes or goes,
 * the switch's own text changes), and a click then can miss.
 */
async function clickSwitch(app) {
  let last = '';
  await waitFor(
    async () => {
      const now = await app.browser.execute(() => {
        const b = document.querySelector('.title-bar .switch-button');
        if (!b) return '';
        const r = b.getBoundingClientRect();
        return [location.hash, b.textContent.trim(), r.x, r.y, r.width, r.height].join();
      });
      const still = now !== '' && now === last;
      last = now;
      return still;
    },
    { timeout: WAIT, every: 150, what: 'the title bar settled' },
  );
  await click(app, '.title-bar .switch-button');
}

/** Frames the device received after the first one matching `from` (or all). */
function framesAfter(sim, from) {
  const all = sim.transcript().map((t) => t.frame);
  if (!from) return all;
  const i = all.findIndex((f) => from.test(f));
  return i < 0 ? [] : all.slice(i + 1);
}

// The application and the simulated devices of every suite. The devices come
// on `line` one after the other; the second device of the swap waits,
// unplugged, on `secondLine` from the start.
let app;
let work;
let answers;
let line;
let secondLine;
let other;

before(async () => {
  if (skip) return;
  work = fs.mkdtempSync(path.join(os.tmpdir(), 'velantor-workflow-'));
  answers = path.join(work, 'dialog-answers');
  fs.writeFileSync(answers, '');
  line = path.join(work, 'ttyDEV0');
  secondLine = path.join(work, 'ttySECOND');
  // The second device of the swap (a KX7D2227 that asks for a password).
  other = await Devsim.start([
    '--profile', path.join(repo, 'tools/devsim/profiles/kx7d2227.json'),
    '--shake-f', '1', '--password', PASSWORD,
    '--control', '--link', secondLine, '--time-limit', '1800',
  ]);
  await other.control('unplug');
  app = await App.start({
    config: { locale: 'en', allPortScan: true, loadOption: { apply: true, pollInterval: 1500 } },
    env: { VELANTOR_TEST_DIALOG_ANSWERS: answers, VELANTOR_EXTRA_SERIAL_PORTS: `${line}:${secondLine}` },
  });
  await app.ready();
});

after(async () => {
  await app?.close();
  await other?.stop();
  if (work) fs.rmSync(work, { recursive: true, force: true });
});

/** A simulated device on `line` (it plugs in as it starts). */
function device(args, { profile } = {}) {
  return Devsim.start(['--link', line, '--time-limit', '600', ...args], { profile });
}

/**
 * What a user does to start afresh with another device: leaves the workflow
 * (which forgets the device, its values and its error record), attaches the
 * device, and comes back to the serial workflow, whose search finds it.
 * Gives the device.
 */
async function freshStart(attach) {
  await closeToasts(app);
  await clickSwitch(app);
  const s = await until(app, (st) => st.route.startsWith('/socket-velantor'), 'the remote mode');
  assert.deepEqual([s.devInfo, s.param, s.info, s.error], [{}, {}, {}, null]);
  await waitFor(async () => (await toasts(app)).length === 0, { timeout: WAIT, what: 'no toast left' });
  const sim = await attach();
  await clickSwitch(app);
  await until(app, (st) => st.route.startsWith('/velantor/'), 'the serial workflow again');
  return sim;
}

describe('local configuration of a device on a serial port', { skip }, () => {
  let sim;
  // Each test goes on from where the one before left the device and the page.
  const step = flow();

  before(async () => {
    sim = await device(
      [
        '--control',
        '--restart-silence', '4000',
        '--fdisk-progress', '40,80,100',
        '--refuse', 'tcp2',
        '--silent-key', 'gmt',
      ],
      { profile: PROFILE },
    );
  });

  after(async () => {
    await sim?.stop();
  });

  test('search finds the device and asks for its password; wrong and empty passwords are refused', step(async () => {
    await until(app, (s) => s.route === '/velantor/login' && s.status === 'login', 'the password page');
    assert.equal((await state(app)).devInfo.e, 'KX7R2227');
    await click(app, '.login-view .login-confirm');
    await toast(app, 'Password cannot be empty');
    assert.ok(!framesAfter(sim).some((f) => /login#/.test(f)));
    await typePassword(app, '.login-view', '000000');
    await click(app, '.login-view .login-confirm');
    await toast(app, 'Login failed');
    assert.equal((await state(app)).route, '/velantor/login');
    await typePassword(app, '.login-view', PASSWORD);
    await app.browser.keys('Enter');
    await until(app, (s) => s.route === '/velantor/main' && s.status === 'connected', 'the main view, connected', { device: true });
    // The login frames carry the empty password item; every frame after the
    // accepted one carries the password.
    const logins = sim.transcript().filter((t) => t.items.some(([k]) => k === 'login'));
    assert.deepEqual(logins.map((t) => t.frame), [`pwd##login#000000`, `pwd##login#${PASSWORD}`]);
    // (a heartbeat built before the answer may still carry the empty one)
    await untilDevice(app, () => framesAfter(sim, new RegExp(`login#${PASSWORD}`)).some((f) => f.includes('getinfo#')), {
      timeout: WAIT,
      what: 'the first load',
    });
    const after = framesAfter(sim, new RegExp(`login#${PASSWORD}`));
    const fromLoad = after.slice(after.findIndex((f) => f.includes('getinfo#')));
    assert.ok(fromLoad.length > 0 && fromLoad.every((f) => f.startsWith(`pwd#${PASSWORD}#`)), after.join('\n'));
  }));

  test('the main view loads everything at once, then polls the information without the parameters', step(async () => {
    await toast(app, 'Load ok!', { device: true });
    const s = await state(app);
    assert.equal(s.menu, 'info');
    assert.equal(s.param.apn.str, 'cmnet,user,pass,1');
    assert.equal(s.info.paramver.a, 'KX7R_P1');
    assert.deepEqual(s.dy, { Tank: { level: '40', temp: '21' } });
    assert.deepEqual(s.command, { Lamp: 'on,off', Door: 'open' });
    assert.equal(await visibleText(app, '.link-state-text'), 'Connect');
    assert.deepEqual(
      await app.browser.execute(() => [...document.querySelectorAll('.menu-entry')].map((e) => e.textContent.trim())),
      ['Device Info', 'Basic Settings', 'AI Settings', 'Video Settings', 'Command', 'Debug&Logs'],
    );
    // Two of the poll's reads of the system group: a whole poll lies between.
    const mark = sim.transcript().length;
    const polled = () => sim.transcript().slice(mark).map((t) => t.frame).filter((f) => f.includes('getinfo#'));
    await untilDevice(
      app,
      () => polled().filter((f) => f === `pwd#${PASSWORD}#getinfo#system`).length >= 2 && polled().includes(`pwd#${PASSWORD}#getinfo#tcmd`),
      { timeout: WAIT, what: 'a whole poll' },
    );
    assert.ok(!polled().some((f) => /getinfo#(param|ai|video)$/.test(f)), polled().join('\n'));
  }));

  test('save: the edit reaches the device; a refused and a silent key are marked and recorded', step(async () => {
    // Edit the APN on the basic settings page, as a user would.
    await click(app, '.menu-bar .menu-param');
    const apn = await waitFor(
      async () => {
        for (const input of await app.browser.$$('.page-area input')) {
          if ((await input.isDisplayed()) && (await input.getValue()) === 'cmnet') return input;
        }
        return null;
      },
      { timeout: WAIT, what: 'the APN field' },
    );
    await apn.click();
    await app.browser.keys(['Control', 'a']);
    await app.browser.keys(['Backspace']);
    await apn.addValue('internet');
    await app.browser.keys(['Tab']);
    await until(app, (s) => s.param.apn.a === 'internet', 'the edit in the store');

    await click(app, '.top-bar .action-saveDevice');
    await untilDevice(app, () => visibleText(app, '.save-loading-text'), { timeout: WAIT, what: 'the progress dialog' });
    // Not "Save ok!": the user is told how much was saved, and where to look.
    const told = await toastMatching(app, /^Saved (\d+) of (\d+) parameters\. The error log in the status bar lists the ones that failed\.$/, { device: true });
    assert.equal(Number(told[2]) - Number(told[1]), 2, told[0]);
    assert.ok(!(await toasts(app)).includes('Save ok!'));
    await closeToasts(app);
    const s = await until(app, (st) => st.error && !st.loading, 'the error record', { device: true });
    assert.equal(s.error.content, 'Save Device: Basic Settings › GPRS Settings › Server 2 address, Basic Settings › GPRS Settings › Time zone');
    assert.equal(s.error.count, 2);
    assert.equal(s.error.imei, '860000000000042');
    assert.equal(s.saveResult.gmt.error, 'Not support');
    assert.deepEqual(s.saveResult.gmt.message, { code: 1, message: 'timeout' });
    assert.equal(s.saveResult.tcp2.error, 'Not support');
    assert.equal(s.param.apn.a, 'internet');
    assert.equal(await visibleText(app, '.save-loading-text'), '');
    assert.ok(framesAfter(sim).includes(`pwd#${PASSWORD}#apn#internet,user,pass,1`));
    // The page shows the failure: "Not support" at the fields' cards and the
    // error button with the count.
    await waitFor(() => app.browser.execute(() => document.querySelector('.page-area').innerText.includes('Not support')), {
      timeout: WAIT,
      what: '"Not support" on the page',
    });
    assert.equal(await visibleText(app, '.error-log-button'), '2');
  }));

  test('custom commands: a button sends its command and shows the answer', step(async () => {
    await click(app, '.menu-bar .menu-command');
    const on = await waitFor(
      () =>
        app.browser.execute(() => {
          for (const b of document.querySelectorAll('.page-area button')) {
            if (b.offsetParent !== null && b.textContent.trim() === 'on') return b;
          }
          return null;
        }),
      { timeout: WAIT, what: 'the "on" button' },
    );
    await app.browser.$(on).click();
    await untilDevice(app, () => visibleText(app, '.result-tip-message').then((t) => t === 'on:OK'), { timeout: WAIT, what: 'on:OK' });
    assert.ok(framesAfter(sim).includes(`pwd#${PASSWORD}#tcmd#<Lamp:on>`), framesAfter(sim).slice(-5).join('\n'));
    await click(app, '.result-tip-message ~ button');
    await click(app, '.menu-bar .menu-info');
  }));

  test('restart: the device goes quiet, the link is lost and found again, the password dialog shows over the main view', step(async () => {
    await click(app, '.top-bar .action-restart');
    await click(app, '.el-message-box .el-button--primary');
    await until(app, (s) => s.status !== 'connected' && s.status !== 'init', 'the lost link after the reboot');
    assert.equal(await visibleText(app, '.link-state-text'), 'Disconnect');
    assert.equal((await state(app)).route, '/velantor/main');
    await waitFor(() => visibleText(app, '.login-dialog'), { timeout: WAIT, what: 'the password dialog' });
    const s = await state(app);
    assert.equal(s.route, '/velantor/main');
    assert.equal(s.error, null); // the restart was acknowledged
    await typePassword(app, '.login-dialog', PASSWORD);
    await click(app, '.login-dialog .login-confirm');
    await until(app, (st) => st.status === 'connected', 'connected again', { device: true });
    await toast(app, 'Load ok!', { device: true });
    assert.equal(await visibleText(app, '.login-dialog'), '');
  }));

  test('format: progress up to 100 %, then success', step(async () => {
    await click(app, '.top-bar .action-fdisk');
    await click(app, '.fdisk-confirm .fdisk-ok');
    await untilDevice(app, () => visibleText(app, '.fdisk-result-message').then((t) => t === 'Format disk success'), {
      timeout: WAIT,
      what: 'the format result',
    });
    assert.ok(framesAfter(sim).includes(`pwd#${PASSWORD}#fdisk#all`));
    await click(app, '.fdisk-result-ok');
    assert.equal((await state(app)).error, null);
  }));

  test('parameter files: export, and import back; another parameter version is refused', step(async () => {
    const file = path.join(work, 'params.cfg');
    fs.writeFileSync(answers, JSON.stringify(file) + '\n');
    await click(app, '.top-bar .action-saveFile');
    await toast(app, 'Save file success');
    const text = fs.readFileSync(file, 'utf8');
    const lines = text.split('\n');
    assert.equal(lines[0], 'paramver:KX7R_P1');
    assert.equal(lines[1], 'DeviceType:MDVR');
    assert.ok(!text.endsWith('\n'));
    assert.ok(lines.includes('*apn#internet,user,pass,1*'), text);
    assert.ok(!/pwd#|devid|plate/.test(text), text);
    const asked = JSON.parse(fs.readFileSync(answers + '.asked', 'utf8').trim().split('\n').at(-1));
    assert.equal(asked.kind, 'save');
    assert.match(asked.args.defaultPath, /^Conf\+\d{12}\+V.+\.cfg$/);

    const other = path.join(work, 'other.cfg');
    fs.writeFileSync(other, text.replace('paramver:KX7R_P1', 'paramver:KX7R_P2'));
    fs.writeFileSync(answers, `${JSON.stringify(other)}\n${JSON.stringify(file)}\n`);
    await click(app, '.top-bar .action-loadFile');
    await toast(app, 'Param version not matched');
    await app.browser.execute(() => {
      const pinia = document.querySelector('#app').__vue_app__.config.globalProperties.$pinia;
      pinia._s.get('deviceData').setParam('apn.a', 'changed')
    });
    await click(app, '.top-bar .action-loadFile');
    await toast(app, 'Load file success');
    const s = await state(app);
    assert.equal(s.param.apn.a, 'internet');
    assert.equal(s.param.devid, undefined);
  }));

  test('restore: confirmed, acknowledged, then the password page and a full load', step(async () => {
    await click(app, '.top-bar .action-restore');
    await click(app, '.restore-tip .restore-confirm');
    await untilDevice(app, () => visibleText(app, '.result-tip-message').then((t) => t === 'Restore success'), {
      timeout: WAIT,
      what: 'the restore result',
    });
    await click(app, '.result-tip-message ~ button');
    // The session is over: the password page, and the values of before are gone.
    let s = await until(app, (st) => st.route === '/velantor/login' && st.status === 'login', 'the password page');
    assert.deepEqual([s.param, s.info], [{}, {}]);
    // Until the login nothing but the heartbeat goes out. Beats written while
    // the reset's answer was on its way still carry the old password (on a
    // busy machine more than one); from the password page on, every beat
    // carries the empty one: seen over three of them.
    const shown = sim.transcript().length;
    const onPage = await untilDevice(app, () => sim.transcript().length >= shown + 3 && sim.transcript().slice(shown).map((t) => t.frame), {
      timeout: WAIT,
      what: 'three heartbeats on the password page',
    });
    const waiting = framesAfter(sim, /restore#$/);
    assert.ok(waiting.every((f) => /tool#/.test(f) && !f.includes('getinfo#')), waiting.join('\n'));
    assert.ok(onPage.every((f) => f.startsWith('pwd##')), onPage.join('\n'));
    await typePassword(app, '.login-view', PASSWORD);
    await app.browser.keys('Enter');
    s = await until(app, (st) => st.route === '/velantor/main' && st.status === 'connected', 'connected after the restore', { device: true });
    await toast(app, 'Load ok!', { device: true });
    s = await until(app, (st) => st.info?.paramver?.a === 'KX7R_P1' && st.param?.tcp1, 'the full load', { device: true });
    const loaded = framesAfter(sim, new RegExp(`login#${PASSWORD}`));
    assert.ok(loaded.includes(`pwd#${PASSWORD}#getinfo#param`), loaded.join('\n'));
  }));

  test('unplugged: "Disconnect", the main view stays and the search runs; plugged again: the password dialog', step(async () => {
    await sim.control('unplug');
    await until(app, (s) => s.status === 'search' || s.status === 'search_timeout', 'searching after the unplug');
    assert.equal((await state(app)).route, '/velantor/main');
    assert.equal(await visibleText(app, '.link-state-text'), 'Disconnect');
    await sim.control('plug');
    await waitFor(() => visibleText(app, '.login-dialog'), { timeout: WAIT, what: 'the password dialog' });
    // It must be answered: Escape leaves it where it is (a dialog that closes
    // starts its leaving transition within a frame or two of the key).
    await app.browser.keys('Escape');
    await frames(app, 5);
    const dialog = await app.browser.execute(() => {
      const d = [...document.querySelectorAll('.login-dialog')].find((e) => e.offsetParent !== null);
      const overlay = d?.closest('.el-overlay');
      return { shown: !!d, leaving: !!overlay && /-leave-/.test(overlay.className) };
    });
    assert.deepEqual(dialog, { shown: true, leaving: false });
    await typePassword(app, '.login-dialog', PASSWORD);
    await click(app, '.login-dialog .login-confirm');
    await until(app, (s) => s.status === 'connected', 'connected after the plug', { device: true });
  }));

  test('leaving the workflow clears it; back in, the device is found again; unplugged on the password page, back to search', step(async () => {
    await clickSwitch(app);
    await until(app, (s) => s.route.startsWith('/socket-velantor'), 'the remote mode');
    let s = await state(app);
    assert.deepEqual([s.devInfo, s.param, s.error], [{}, {}, null]);
    assert.ok(!Object.values(s.storage).some((v) => String(v).includes(PASSWORD)), 'no password in web storage');
    assert.ok(!app.log().includes(PASSWORD), 'no password in the application log');

    await clickSwitch(app);
    await until(app, (st) => st.route === '/velantor/login', 'the password page again');
    await sim.control('unplug');
    await until(app, (st) => st.route === '/velantor/search', 'back on the search page');
    s = await state(app);
    assert.equal(s.status === 'search' || s.status === 'search_timeout', true, s.status);
    await sim.control('plug');
    await until(app, (st) => st.route === '/velantor/login', 'the password page once more');
  }));
});

describe('a device of a model Velantor does not know', { skip }, () => {
  let sim;

  before(async () => {
    sim = await freshStart(() => device(['--shake-e', 'ZZ9Z0000']));
  });

  after(async () => {
    await sim?.stop();
  });

  test('gets the "not supported" alert naming the model, once; the search goes on behind it', async () => {
    const text = 'This device is not supported! (ZZ9Z0000)';
    await waitFor(() => visibleText(app, '.alert-message').then((t) => t === text), { timeout: WAIT, what: 'the alert' });
    // Unanswered, it does not hold the search up.
    const shakes = () => sim.transcript().filter((t) => t.frame === 'shake#').length;
    const before = shakes();
    await waitFor(() => shakes() > before, { timeout: WAIT, what: 'a new search behind the alert' });
    await click(app, '.alert-message ~ button');
    await waitFor(() => visibleText(app, '.alert-message').then((t) => t === ''), { timeout: WAIT, what: 'the alert gone' });
    // The same device still attached is not reported again.
    const after = shakes();
    await waitFor(() => shakes() > after + 1, { timeout: WAIT, what: 'two more searches' });
    assert.equal(await visibleText(app, '.alert-message'), '');
    const s = await state(app);
    assert.equal(s.route, '/velantor/search');
    assert.notEqual(s.status, 'found');
  });
});

describe('one device swapped for another of a different model', { skip }, () => {
  let first;

  // The first device: the built-in KY7M2227, without a password.
  before(async () => {
    first = await freshStart(() => device(['--control']));
  });

  after(async () => {
    await first?.stop();
    // The second device goes too.
    await other?.control('unplug').catch(() => {});
  });

  test('the second device shows no trace of the first: its own password page, pages and values', async () => {
    // The second device waits unplugged (since the start).
    await until(app, (s) => s.route === '/velantor/main' && s.status === 'connected', 'the first device connected', { device: true });
    await toast(app, 'Load ok!', { device: true });
    const firstState = await state(app);
    assert.equal(firstState.devInfo.e, 'KY7M2227');
    assert.ok(Object.keys(firstState.info).length > 0);
    // Lost: an action says so in a dialog that is left open.
    await first.control('unplug');
    await until(app, (s) => !['init', 'login', 'connected'].includes(s.status), 'the first device lost');
    await click(app, '.top-bar .action-loadDevice');
    await waitFor(() => visibleText(app, '.result-tip-message').then((t) => t === 'Lost connection with device!'), {
      timeout: WAIT,
      what: 'the lost-connection result',
    });
    // The other device comes: its password page, nothing of the first.
    await other.control('plug');
    let s = await until(app, (st) => st.route === '/velantor/login' && st.devInfo?.e === 'KX7D2227', 'the second device\'s password page');
    assert.deepEqual([s.param, s.info, s.dy, s.command, s.error], [{}, {}, {}, {}, null]);
    await untilPage(app, () => visibleText(app, '.result-tip-message').then((t) => t === ''), {
      timeout: WAIT,
      what: 'the lost-connection result of the first device gone',
    });
    assert.equal(await visibleText(app, '.login-dialog'), '');
    await typePassword(app, '.login-view', PASSWORD);
    await app.browser.keys('Enter');
    await until(app, (st) => st.route === '/velantor/main' && st.status === 'connected', 'the second device connected', { device: true });
    await toast(app, 'Load ok!', { device: true });
    s = await until(app, (st) => st.info?.paramver?.a === 'KX7D2227', 'the second device\'s values', { device: true });
    assert.equal(s.menu, 'info');
    assert.ok(!JSON.stringify(s.info).includes('KY7M'), JSON.stringify(s.info));
    assert.equal(await visibleText(app, '.result-tip-message'), '');
  });
});

describe('the cable pulled in the middle of a save', { skip }, () => {
  let sim;

  before(async () => {
    sim = await freshStart(() =>
      device([
        '--profile', path.join(repo, 'tools/devsim/profiles/kx7d2227.json'),
        '--shake-f', '1', '--password', PASSWORD,
        // The last key is never answered: the save cannot end before the cable is pulled.
        '--silent-key', 'welvoice',
        '--control',
      ]),
    );
  });

  after(async () => {
    await sim?.stop();
  });

  test('the save ends at once and says it failed and how much was saved; the top bar says the link is lost', async () => {
    await until(app, (s) => s.route === '/velantor/login', 'the password page');
    await typePassword(app, '.login-view', PASSWORD);
    await app.browser.keys('Enter');
    await until(app, (s) => s.route === '/velantor/main' && s.status === 'connected', 'the main view, connected', { device: true });
    await toast(app, 'Load ok!', { device: true });
    await closeToasts(app);

    // Frames of the save: any but the heartbeat and the poll's reads.
    const mark = sim.transcript().length;
    const saveFrames = () => sim.transcript().slice(mark).filter((t) => !t.items.some(([k]) => k === 'tool' || k === 'getinfo'));
    await click(app, '.top-bar .action-saveDevice');
    // Pulled once the device has taken a few of the parameters.
    await untilDevice(app, () => saveFrames().length >= 5, { timeout: WAIT, every: 10, what: 'the save under way' });
    await sim.control('unplug');

    const told = await toastMatching(
      app,
      /^Lost connection with the device during the save: saved (\d+) of (\d+) parameters\. The error log in the status bar lists the ones not saved\.$/,
    );
    const [saved, total] = [Number(told[1]), Number(told[2])];
    assert.ok(saved > 0 && saved < total, told[0]);
    assert.ok(!(await toasts(app)).includes('Save ok!'));
    const s = await until(app, (st) => st.error && !st.loading, 'the error record');
    assert.equal(s.error.count, total - saved);
    // Ended by the lost link, not by the time limit.
    const lost = Object.values(s.saveResult).filter((r) => r?.message?.message === 'connection lost');
    assert.ok(lost.length > 0, JSON.stringify(s.saveResult));
    assert.ok(!Object.values(s.saveResult).some((r) => r?.message?.message === 'timeout'), JSON.stringify(s.saveResult));
    // The message stays beside the lost link in the top bar while the
    // search runs behind the main view, longer than a passing notice, until
    // the user closes it: whoever pulled the cable reads it on coming back.
    await waitFor(() => visibleText(app, '.link-state-text').then((t) => t === 'Disconnect'), { timeout: WAIT, what: '"Disconnect"' });
    // Watched by the page itself for 8 s of its own time (the clock that
    // closes a passing notice, after 3 s or 6 s): it never leaves.
    const left = await app.browser.executeAsync((text, done) => {
      const start = performance.now();
      const timer = setInterval(() => {
        const shown = [...document.querySelectorAll('.el-message__content')].some((e) => e.textContent.trim() === text);
        const link = document.querySelector('.link-state-text')?.textContent.trim();
        const at = Math.round(performance.now() - start);
        if (!shown || link !== 'Disconnect' || at >= 8000) {
          clearInterval(timer);
          done(shown && link === 'Disconnect' ? null : { at, shown, link });
        }
      }, 100);
    }, told[0]);
    assert.equal(left, null, `the message or "Disconnect" went: ${JSON.stringify(left)}`);
    assert.equal((await state(app)).route, '/velantor/main');
    await closeToasts(app);
    await waitFor(async () => !(await toasts(app)).includes(told[0]), { timeout: WAIT, what: 'the message closed' });
  });
});
