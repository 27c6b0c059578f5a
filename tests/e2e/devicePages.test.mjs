// The device pages in the real application: one simulated device of each
// model group is plugged in turn on the same port, and every page of its menu
// shows what the device reported (information, parameter forms, AI and video
// tables, custom commands, the status bar). On the last one a form is edited
// and saved with a key the device refuses, the error record is opened from
// the status bar, and a camera picture sent in several frames is shown and
// saved byte for byte. One application session for the whole flow.
// lane seconds: 75
import { describe, test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { repo, requires, waitFor } from '../lib/env.mjs';
import { App } from '../lib/app.mjs';
import { Devsim } from '../lib/devsim.mjs';
import { flow, storeState, untilDevice, untilPage } from '../lib/link.mjs';
import { click, closeToasts, shownValues, toast, toastMatching, toasts } from '../lib/screen.mjs';

const skip = requires('app', 'devsim', 'webdriver', 'display');
const WAIT = 30_000;

function profileOf(name) {
  return JSON.parse(fs.readFileSync(path.join(repo, 'tools', 'devsim', 'profiles', `${name}.json`), 'utf8'));
}

// What each page shows per value key, as read from the simulated device's
// profile: an input's text, "ON"/"OFF" for a switch, the chosen option of a
// button group or a list; an information row shows its value. A key shown in
// several places lists them all.
const INFO_COMMON = {
  'imei.str': '861234567890123',
  'devid.str': '123456789012',
  'rtc.str': '2026-01-05 10:20:30',
  'gmt.str': 'GMT+8:0',
  'gnss.a': 'Fix',
  'gnss.c': '22.543210',
  'operator.str': 'CHINA MOBILE',
  'iccid.str': '89860012345678901234',
  'creg.a': 'Registered(Home network)',
};
const PARAM_COMMON = {
  'apn.a': 'cmnet',
  'gmt.a': '(GMT+08:00) Shanghai, Chongqing',
  'tcp1.a': 'gps.example.com',
  'tcp1.b': '7700',
  'devid.a': '123456789012',
};

const MODELS = [
  {
    profile: 'kq732227',
    group: 'debug',
    menu: ['info', 'param', 'logs'],
    pages: {
      info: { ...INFO_COMMON, 'paramver.str': ['OBD-Tracker', 'KQ732227'], 'temp.str': '36°C', 'online.str': 'Tcp1:gps.example.com,7700 Tcp2:backup.example.com,7701' },
      param: {
        ...PARAM_COMMON,
        'tcp2.a': 'backup.example.com',
        'workmode.a': 'Tracking mode',
        'workmode.b': '60',
        'harsha.a': 'ON',
        'harsha.b': 'GPRS + SMS',
        'lowv.a': '11.5',
        'pronum.b': '13800000002',
        'sos.b': '',
      },
    },
  },
  {
    profile: 'ky7k2227',
    group: 'driver',
    menu: ['info', 'param', 'command', 'logs'],
    pages: {
      info: { 'paramver.str': ['司机卡终端', 'KY7K2227'], 'exvol.str': '12.6V', 'runt.str': '3600s' },
      param: { 'drivercard.a': '654321', 'drivercard.b': '李四', 'drivercard.c': 'B7654321', 'drivercard.d': '2024-03-15', 'drivercard.e': '备注' },
      command: { 'Card:read': 'read', 'Card:erase': 'erase' },
    },
  },
  {
    profile: 'kz7b2227',
    group: 'work',
    menu: ['info', 'param', 'logs'],
    pages: {
      info: { ...INFO_COMMON, 'bat.a': '3.9 V', 'charge.a': 'Charging' },
      param: {
        ...PARAM_COMMON,
        'workmode.a': 'Timed mode',
        'workmode.c': 'Monday',
        'workmode.d': '08:00',
        'heart.a': '300',
        'overspeed.b': 'GRPS + SMS + Phone',
        'lowv.a': '3.6',
        'lowv.b': 'GPRS + Phone',
      },
    },
  },
  {
    profile: 'rz742224',
    group: 'report',
    menu: ['info', 'param', 'logs'],
    pages: {
      info: { ...INFO_COMMON, 'paramver.str': ['Wireless Tracker', 'RZ742224'] },
      param: { ...PARAM_COMMON, 'reint.a': 'Alarm clock', 'reint.c': '07:30 | 19:00' },
    },
  },
  {
    profile: 'rq792227',
    group: 'mileage',
    menu: ['info', 'param', 'logs'],
    pages: {
      info: INFO_COMMON,
      param: { ...PARAM_COMMON, 'agps.a': 'ON', 'autocall.a': 'Ring', 'mileage.b': '123.456', 'motion.b': '300', 'sos.b': '13900000002' },
    },
  },
  {
    profile: 'hz7f2227',
    group: 'others',
    menu: ['info', 'param', 'logs'],
    pages: {
      info: INFO_COMMON,
      param: { ...PARAM_COMMON, 'reint.a': '60', 'flightmode.a': 'OFF', 'shakea.a': 'ON', 'shifta.a': 'OFF', 'overspeed.b': '10' },
    },
  },
  {
    profile: 'kx7d2227',
    group: 'video',
    menu: ['info', 'param', 'ai', 'video', 'camera', 'command', 'logs'],
    pages: {
      info: { ...INFO_COMMON, 'paramver.str': ['AI-DVR', 'KX7D2227'], 'temp.str': '38°C,41°C', 'power.a': '12.4 V', 'dvrver.str': 'DVR_V3.0.1' },
      param: {
        ...PARAM_COMMON,
        'apn.b': 'user',
        'apn.d': 'ON',
        'tcp3.a': '127.0.0.1',
        'plate.a': '粤B12345',
        'reint.2.1': '300',
        'reint.3.1': '3600',
        'overspeed.a': '120',
        'harsha.a': 'ON',
        'harshb.b': '4.0',
        'spkvol.a': '7',
        'audioout.b': '6',
        'camsup.a.v': '2',
      },
      // The AI alarm table: per alarm its switch, speed, voice, sensitivity,
      // upload interval and attachment kind.
      ai: {
        aisup: ['CH1', 'CH2', 'CH4'],
        aipas: ['ON | 30 | ON | 2 | 5 | only pic | ON | 60 | OFF | 2 | 5 | only flag', 'ON | 20 | ON | 2 | 5 | only video'],
        'aishownsw.a': 'ON',
        'aishownsw.c': 'OFF',
        'aidemosw.a': 'OFF',
        'aisimulatespeed.a': '60',
      },
      video: {
        'vencode.a': 'H265',
        'chnnum.a': '2',
        'osddate.a': 'DDMMYY',
        videop: '512 | 1024 | 512 | 1024',
      },
      command: { 'Lamp:on': 'on', 'Lamp:off': 'off', 'Door:open': 'open' },
    },
  },
];

/**
 * Waits until `check(state)` holds; gives the state. `device`: it waits for
 * the device, which cannot answer once the link is lost (the wait fails
 * then, see link.mjs).
 */
async function until(app, check, what, { timeout = WAIT, device = false } = {}) {
  let last;
  try {
    return await (device ? untilDevice : untilPage)(app, async () => check((last = await storeState(app))) && last, { timeout, what });
  } catch (e) {
    throw new Error(`${e.message}\nlast state: ${JSON.stringify({ ...last, info: undefined })}`);
  }
}

/** Opens a page from the menu and waits until it shows every expected value. */
async function checkPage(app, page, expected) {
  await click(app, `.menu-bar .menu-${page}`);
  let last;
  try {
    await waitFor(
      async () => {
        last = await shownValues(app);
        if (last.page !== page) return false;
        return Object.entries(expected).every(([key, want]) => {
          const got = last.values[key];
          return Array.isArray(want) ? JSON.stringify(got) === JSON.stringify(want) : got?.[0] === want;
        });
      },
      { timeout: WAIT, every: 200, what: `the ${page} page's values` },
    );
  } catch (e) {
    const diff = Object.fromEntries(Object.keys(expected).map((k) => [k, { want: expected[k], got: last?.values[k] }]));
    throw new Error(`${e.message}: shown ${last?.page}\n${JSON.stringify(diff, null, 1)}`);
  }
  return last;
}

/** A stored record as the forms show it: the whole text aside, a place without a value empty. */
function asShown(v) {
  if (v === undefined || v === null) return '';
  if (Array.isArray(v)) return v.map(asShown);
  if (typeof v !== 'object') return v;
  return Object.fromEntries(Object.entries(v).filter(([k]) => k !== 'str').map(([k, x]) => [k, asShown(x)]));
}

/** Frames written by a save: everything the device received but the heartbeat and the reads. */
function savedFrames(sim, mark) {
  return sim
    .transcript()
    .slice(mark)
    .map((t) => t.frame)
    .filter((f) => !/(^|#)(tool|getinfo)#/.test(f));
}

/**
 * Saves twice without an edit: each save writes the same frames, and the
 * parameters (values and lists of allowed values) stay as loaded.
 */
async function loadSaveSave(app, sim) {
  const loaded = asShown((await storeState(app)).param);
  const frames = [];
  for (let round = 0; round < 2; round++) {
    const mark = sim.transcript().length;
    await click(app, '.top-bar .action-saveDevice');
    // Frames are written only while the save runs: once some have arrived
    // and the flag is down, it has ended.
    const s = await until(app, (st) => !st.loading && savedFrames(sim, mark).length > 0, `save ${round + 1} done`, { timeout: 60_000, device: true });
    frames.push(savedFrames(sim, mark));
    await closeToasts(app);
    const now = asShown(s.param);
    for (const key of Object.keys(loaded)) assert.deepEqual(now[key], loaded[key], `save ${round + 1}: ${key}`);
  }
  assert.ok(frames[0].length > 0);
  assert.deepEqual(frames[1], frames[0]);
  return frames[0];
}

/** A small JPEG drawn by the page, with a comment segment holding the bytes the device escapes. */
async function makePicture(app) {
  const dataUrl = await app.browser.execute(() => {
    const c = document.createElement('canvas');
    c.width = 64;
    c.height = 36;
    const g = c.getContext('2d');
    g.fillStyle = '#3a7';
    g.fillRect(0, 0, 64, 36);
    g.fillStyle = '#fff';
    g.fillRect(8, 8, 20, 12);
    return c.toDataURL('image/jpeg', 0.9);
  });
  const jpeg = Buffer.from(dataUrl.split(',')[1], 'base64');
  assert.deepEqual([...jpeg.subarray(0, 2)], [0xff, 0xd8]);
  const body = Buffer.from([0x08, 0x2a, 0x23, 0x08, 0x01, 0x02, 0x03, 0x23, 0x2a, 0x00]);
  const comment = Buffer.concat([Buffer.from([0xff, 0xfe, 0x00, body.length + 2]), body]);
  return Buffer.concat([jpeg.subarray(0, 2), comment, jpeg.subarray(2)]);
}

describe('device pages of a model of every group', { skip }, () => {
  let app;
  let sim;
  let work;
  let link;
  let answers;

  before(async () => {
    work = fs.mkdtempSync(path.join(os.tmpdir(), 'velantor-pages-'));
    link = path.join(work, 'ttyDEV0');
    answers = path.join(work, 'dialog-answers');
    fs.writeFileSync(answers, '');
    app = await App.start({
      config: { locale: 'en', allPortScan: true },
      env: { VELANTOR_EXTRA_SERIAL_PORTS: link, VELANTOR_TEST_DIALOG_ANSWERS: answers },
    });
    await app.ready();
  });

  after(async () => {
    await sim?.stop();
    await app?.close();
    if (work) fs.rmSync(work, { recursive: true, force: true });
  });

  /** Unplugs the device in use and plugs a device of the profile in its place; waits for its first load. */
  async function plug(profile, args = []) {
    if (sim) {
      await sim.stop();
      sim = null;
      await until(app, (s) => s.status !== 'connected', 'the link lost');
    }
    sim = await Devsim.start(['--link', link, '--time-limit', '600', ...args], { profile });
    const swver = profile.groups.system?.swver;
    const first = Object.keys(profile.groups.param)[0];
    return until(
      app,
      (s) => s.status === 'connected' && s.model === profile.shake.e && !s.loading && s.info?.swver?.str === swver && s.param?.[first] !== undefined,
      `${profile.shake.e} connected and loaded`,
      { timeout: 60_000, device: true },
    );
  }

  for (const model of MODELS.slice(0, -1)) {
    // The second test goes on with the device the first plugged in.
    const step = flow();
    test(`${model.group} (${model.profile.toUpperCase()}): every page of the menu shows what the device reported`, step(async () => {
      const profile = profileOf(model.profile);
      await plug(profile);
      await checkMenu(model, profile);
    }));

    test(`${model.group} (${model.profile.toUpperCase()}): load, save, save leaves every value and list as loaded`, step(async () => {
      await loadSaveSave(app, sim);
    }));
  }

  async function checkMenu(model, profile) {
    const code = profile.shake.e;
    const s = await until(app, (st) => st.menu === 'info', 'the information page first');
    assert.equal(s.model, code);
    const menu = await app.browser.execute(() =>
      [...document.querySelectorAll('.menu-bar .menu-entry')].map((e) => [...e.classList].find((c) => c.startsWith('menu-') && c !== 'menu-entry')),
    );
    assert.deepEqual(menu, model.menu.map((p) => `menu-${p}`));
    for (const [page, expected] of Object.entries(model.pages)) {
      const seen = await checkPage(app, page, expected);
      // The status bar names the model's own SMS command document.
      assert.ok(seen.text.includes(`protocol=${code}`), `${page}: ${seen.text.slice(-300)}`);
      if (page === 'info' && profile.groups.diykv) {
        // Device-defined groups are listed after the layout's cards.
        assert.match(seen.text, /Tank\s+level\s+40\s+temp\s+21\s+Door\s+front\s+closed/);
      }
    }
    assert.ok(!app.log().includes('不存在于映射表中'), 'a field type without a component');
  }

  const video = MODELS.at(-1);
  let picture;
  // The tests from here on go on with the last device.
  const step = flow();

  test(`${video.group} (${video.profile.toUpperCase()}): every page of the menu shows what the device reported`, step(async () => {
    picture = await makePicture(app);
    const profile = profileOf(video.profile);
    profile.camera = { frames: 3, pictures: { 1: picture.toString('base64') } };
    await plug(profile, ['--refuse', 'tcp3']);
    await checkMenu(video, profile);
  }));

  test(`${video.group} (${video.profile.toUpperCase()}): load, save, save leaves every value and list as loaded`, step(async () => {
    const frames = await loadSaveSave(app, sim);
    // The video data rates and camera choice go out as loaded, not blank.
    assert.ok(frames.some((f) => /(^|#)videop#CH1,512,1024\+CH2,512,1024$/.test(f)), frames.join('\n'));
    assert.ok(frames.some((f) => /(^|#)camsup#2$/.test(f)), frames.join('\n'));
    assert.ok(frames.some((f) => /(^|#)aipas#<adas:FCW,1,1,30,2,5,2\+LDW,1,0,60,2,5,1><dms:Smoke,1,1,20,2,5,3>$/.test(f)), frames.join('\n'));
    const s = await storeState(app);
    assert.deepEqual(s.param.camsup.a.options, ['1', '2', '4']);
    assert.deepEqual(s.param.videop[1][2].options, ['256', '512', '1024']);
  }));

  test('an edited form is saved; the refused key is recorded and shown from the status bar', step(async () => {
    await click(app, '.menu-bar .menu-param');
    const input = await waitFor(
      async () => {
        const el = await app.browser.$('.page-area [data-value-key="overspeed.a"] input');
        return (await el.isExisting()) && (await el.isDisplayed()) && el;
      },
      { timeout: WAIT, what: 'the speed limit field' },
    );
    await input.click();
    await app.browser.keys(['Control', 'a']);
    await app.browser.keys(['Backspace']);
    await input.addValue('95');
    await app.browser.keys(['Tab']);
    await click(app, '.page-area [data-value-key="harsha.a"] .el-switch');
    await until(app, (s) => s.param.overspeed.a === '95' && String(s.param.harsha.a) === '0', 'the edits in the store');

    const mark = sim.transcript().length;
    await click(app, '.top-bar .action-saveDevice');
    const told = await toastMatching(app, /^Saved (\d+) of (\d+) parameters\./, { device: true });
    assert.equal(Number(told[2]) - Number(told[1]), 1, told[0]);
    await closeToasts(app);
    const s = await until(app, (st) => st.error && !st.loading, 'the error record', { device: true });
    const sent = sim.transcript().slice(mark).map((t) => t.frame);
    assert.ok(sent.some((f) => /(^|#)overspeed#95,10$/.test(f)), sent.join('\n'));
    assert.ok(sent.some((f) => /(^|#)harsha#0,3.5$/.test(f)), sent.join('\n'));
    assert.equal(s.error.content, 'Save Device: Basic Settings › GPRS Settings › Server 3 address');

    await click(app, '.status-bar .error-log-button');
    const record = await waitFor(
      () =>
        app.browser.execute(() => {
          const card = [...document.querySelectorAll('.error-log-card')].find((e) => e.offsetParent !== null);
          if (!card) return null;
          const t = (sel) => card.querySelector(sel)?.textContent.trim();
          return { imei: t('.record-imei'), version: t('.record-version'), content: t('.record-content') };
        }),
      { timeout: WAIT, what: 'the error record dialog' },
    );
    assert.deepEqual(record, { imei: '861234567890123', version: 'KX7D2227', content: 'Save Device: Basic Settings › GPRS Settings › Server 3 address' });
    await app.browser.keys(['Escape']);
    await waitFor(() => app.browser.execute(() => ![...document.querySelectorAll('.error-log-card')].some((e) => e.offsetParent !== null)), {
      timeout: WAIT,
      what: 'the dialog closed',
    });
  }));

  test('a camera picture sent in three frames is shown and saved byte for byte', step(async () => {
    await click(app, '.menu-bar .menu-camera');
    await click(app, '.page-area .camera-channel-item .camera-read');
    const size = await untilDevice(
      app,
      () =>
        app.browser.execute(() => {
          const img = document.querySelector('.page-area img.camera-picture');
          return img && img.complete && img.naturalWidth > 0 && img.offsetParent !== null ? [img.naturalWidth, img.naturalHeight] : null;
        }),
      { timeout: WAIT, what: 'the picture shown' },
    );
    assert.deepEqual(size, [64, 36]);
    const asked = sim.transcript().filter((t) => /camerapic#/.test(t.frame));
    assert.equal(asked.length, 1);
    assert.match(asked[0].frame, /camerapic#1$/);

    const file = path.join(work, 'picture.jpg');
    fs.writeFileSync(answers, JSON.stringify(file) + '\n');
    await click(app, '.page-area .camera-channel-item .camera-save');
    await toast(app, 'Save image success!');
    assert.ok(fs.readFileSync(file).equals(picture), 'the saved file holds the bytes the device sent');
    const dialog = JSON.parse(fs.readFileSync(answers + '.asked', 'utf8').trim().split('\n').at(-1));
    assert.equal(dialog.kind, 'save');
    assert.match(dialog.args.defaultPath, /^camera_ch1_\d+\.jpg$/);
  }));

  test('a value the field cannot take is refused at the field and nothing is saved until it is mended', step(async () => {
    await click(app, '.menu-bar .menu-param');
    const row = '.page-area [data-value-key="overspeed.a"]';
    const input = await waitFor(
      async () => {
        const el = await app.browser.$(`${row} input`);
        return (await el.isExisting()) && (await el.isDisplayed()) && el;
      },
      { timeout: WAIT, what: 'the speed limit field' },
    );
    const before = (await storeState(app)).param.overspeed.a;
    await input.click();
    await app.browser.keys(['Control', 'a']);
    await app.browser.keys(['Backspace']);
    await input.addValue('80.7');
    await app.browser.keys(['Tab']);
    const message = () => app.browser.execute((sel) => document.querySelector(`${sel} .el-form-item__error`)?.textContent.trim() ?? '', row);
    await waitFor(async () => (await message()) === 'Please enter a whole number', { timeout: WAIT, what: 'the message at the field' });
    assert.equal((await storeState(app)).param.overspeed.a, before);
    assert.equal(await input.getValue(), '80.7');

    const mark = sim.transcript().length;
    await click(app, '.top-bar .action-saveDevice');
    await toast(app, 'Validation failed: nothing was saved. Mend the refused values first: Basic Settings › Over-speed Alarm › Speed limit (km/h)');
    // The page goes on talking to the device (its heartbeat and poll: two
    // more frames after the refusal); no parameter is written.
    const told = sim.transcript().length;
    await untilDevice(app, () => sim.transcript().length >= told + 2, { timeout: WAIT, what: 'two frames after the refused save' });
    const sent = sim.transcript().slice(mark).map((t) => t.frame);
    assert.ok(!sent.some((f) => /(^|#)(overspeed|tcp1|apn|harsha)#/.test(f)), sent.join('\n'));

    await input.click();
    await app.browser.keys(['Control', 'a']);
    await app.browser.keys(['Backspace']);
    await input.addValue('81');
    await app.browser.keys(['Tab']);
    await until(app, (s) => s.param.overspeed.a === '81', 'the mended value in the store');
    assert.equal(await message(), '');
  }));
});
