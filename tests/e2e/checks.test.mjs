// Every value is checked before it reaches the device, however it entered
// the forms: in the real application against a simulated KX7D2227 on a
// pseudo-terminal, a parameter file edited by hand is loaded with its
// refused values marked, and "Save to device" then writes nothing; a "*" and
// a "#" typed into two fields of one key are refused at the fields, and the
// save with them writes nothing either. One application session for the file;
// each test starts on the connected, idle main view (or fails at once when an
// earlier failure left the page where it cannot be brought back from).
import { describe, test, before, beforeEach, after } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { repo, requires } from '../lib/env.mjs';
import { App } from '../lib/app.mjs';
import { recover, storeState, untilDevice, untilPage } from '../lib/link.mjs';
import { click, closeToasts, fieldError, toastMatching, toasts, typeOver } from '../lib/screen.mjs';

const skip = requires('app', 'devsim', 'webdriver', 'display');

const WAIT = 30_000;
// A device's own work (a load) on two busy cores.
const DEVICE_WAIT = 60_000;
const REFUSED_SAVE = /^Validation failed: nothing was saved\. Mend the refused values first: (.+)$/;

let app;
let sim;
let work;
let answers;

before(async () => {
  if (skip) return;
  work = fs.mkdtempSync(path.join(os.tmpdir(), 'velantor-checks-'));
  answers = path.join(work, 'dialog-answers');
  fs.writeFileSync(answers, '');
  app = await App.start({
    config: { locale: 'en' },
    env: { VELANTOR_TEST_DIALOG_ANSWERS: answers },
    devsim: ['--profile', path.join(repo, 'tools/devsim/profiles/kx7d2227.json'), '--time-limit', '900'],
  });
  sim = app.devsim;
  await app.ready();
});

after(async () => {
  await app?.close();
  if (work) fs.rmSync(work, { recursive: true, force: true });
});

/**
 * Waits until `check(state)` holds. `device`: it waits for the device, which
 * cannot answer once the link is lost (the wait fails then, see link.mjs).
 */
function until(check, what, { device = false } = {}) {
  return (device ? untilDevice : untilPage)(app, async () => check(await storeState(app)), { timeout: device ? DEVICE_WAIT : WAIT, what });
}

/** Whether the message under the field can be seen: nothing lies over its middle. */
function errorUncovered(valueKey) {
  return app.browser.execute((key) => {
    const el = document.querySelector(`.page-area .param-form-item[data-value-key="${key}"] .el-form-item__error`);
    if (!el) return false;
    const r = el.getBoundingClientRect();
    const top = document.elementFromPoint(r.x + Math.min(r.width / 2, 20), r.y + r.height / 2);
    return top !== null && el.contains(top);
  }, valueKey);
}

/** Types over the text of the field of a value path, as a user would, and leaves it. */
async function typeInto(valueKey, text) {
  const input = await app.browser.$(`.page-area .param-form-item[data-value-key="${valueKey}"] input`);
  await input.waitForDisplayed({ timeout: WAIT });
  await typeOver(app, input, text);
}

/**
 * Clicks "Save to device", waits for the refusal and then for the device to
 * receive a few more frames (the heartbeat goes on): none of them, nor any
 * before, may set a parameter. Gives the names of the refused fields.
 */
async function refusedSave() {
  await closeToasts(app);
  const mark = sim.transcript().length;
  await click(app, '.top-bar .action-saveDevice');
  const told = await toastMatching(app, REFUSED_SAVE);
  const seen = sim.transcript().length;
  await untilDevice(app, () => sim.transcript().length >= seen + 3, { timeout: DEVICE_WAIT, what: 'three more frames at the device' });
  assert.deepEqual(sim.setFrames(mark), []);
  const s = await storeState(app);
  assert.equal(s.loading, false);
  assert.ok(!(await toasts(app)).some((t) => t === 'Save ok!' || /^Saved \d+ of \d+/.test(t)), (await toasts(app)).join('\n'));
  return told[1];
}

describe('every value is checked before a save', { skip }, () => {
  before(async () => {
    await until((s) => s.route === '/velantor/main' && s.status === 'connected', 'the main view, connected', { device: true });
    await toastMatching(app, /^Load ok!$/, { device: true });
    await closeToasts(app);
  });

  beforeEach(() => recover(app, { timeout: WAIT }));

  test('a parameter file edited by hand: its refused values wait marked at their fields, and "Save to device" writes nothing', async () => {
    const file = path.join(work, 'params.cfg');
    fs.writeFileSync(answers, JSON.stringify(file) + '\n');
    await click(app, '.top-bar .action-saveFile');
    await toastMatching(app, /^Save file success$/);
    let text = fs.readFileSync(file, 'utf8');
    for (const [key, value] of [['overspeed', '90.5,5'], ['spkvol', 'abc'], ['tcp1', 'evil.example.com,99999']]) {
      const line = new RegExp(`^\\*${key}#[^*\\n]*\\*$`, 'm');
      assert.match(text, line, `the file holds ${key}`);
      text = text.replace(line, `*${key}#${value}*`);
    }
    fs.writeFileSync(file, text);

    await closeToasts(app);
    fs.writeFileSync(answers, JSON.stringify(file) + '\n');
    await click(app, '.top-bar .action-loadFile');
    const told = await toastMatching(app, /^Loaded the file, but the checks refused (\d+) of its values; mend them before saving: (.+)$/);
    assert.equal(told[1], '3');
    assert.equal(told[2], 'Basic Settings › GPRS Settings › Server port, Basic Settings › Over-speed Alarm › Speed limit (km/h), Basic Settings › Audio Settings › Speaker volume');
    assert.ok(!(await toasts(app)).includes('Load file success'));
    // The accepted values are in the forms; the refused ones wait at their fields, the forms keeping theirs.
    const s = await storeState(app);
    assert.deepEqual([s.param.overspeed.a, s.param.spkvol.a, s.param.tcp1.a, s.param.tcp1.b], ['120', '7', 'evil.example.com', '7700']);

    // Marked on the page, where the values are shown.
    await click(app, '.menu-bar .menu-param');
    await untilPage(app, async () => (await fieldError(app, 'tcp1.b')) !== '', { timeout: WAIT, what: 'the mark at the server port' });
    assert.equal(await fieldError(app, 'tcp1.b'), 'Please enter a value from 1 to 65535');
    assert.equal(await fieldError(app, 'overspeed.a'), 'Please enter a whole number');
    assert.equal(await fieldError(app, 'spkvol.a'), 'Please enter a number');
    assert.equal(await fieldError(app, 'tcp1.a'), '');

    assert.equal(await refusedSave(), 'Basic Settings › GPRS Settings › Server port, Basic Settings › Over-speed Alarm › Speed limit (km/h), Basic Settings › Audio Settings › Speaker volume');
    assert.equal(await fieldError(app, 'overspeed.a'), 'Please enter a whole number');
  });

  test('"*" and "#" typed into two fields of one key are refused at the fields; the save with them writes nothing', async () => {
    // The device's own values again, and no mark left of the file's.
    await closeToasts(app);
    await click(app, '.top-bar .action-loadDevice');
    await toastMatching(app, /^Load ok!$/, { device: true });
    await closeToasts(app);
    await until((s) => s.param?.tcp1?.b === '7700', 'the device\'s values', { device: true });
    await click(app, '.menu-bar .menu-param');
    await untilPage(app, async () => (await fieldError(app, 'tcp1.b')) === '', { timeout: WAIT, what: 'no mark at the server port' });

    await typeInto('apn.a', 'cm*net');
    await untilPage(app, async () => (await fieldError(app, 'apn.a')) === 'May not contain * or #', { timeout: WAIT, what: 'the mark at APN Name' });
    await typeInto('apn.b', 'us#er');
    await untilPage(app, async () => (await fieldError(app, 'apn.b')) === 'May not contain * or #', { timeout: WAIT, what: 'the mark at APN user name' });
    const s = await storeState(app);
    assert.deepEqual([s.param.apn.a, s.param.apn.b], ['cmnet', 'user']);

    assert.equal(await refusedSave(), 'Basic Settings › GPRS Settings › APN Name, Basic Settings › GPRS Settings › APN user name');
    // Both marks stay, and the message of the refusal does not hide them.
    assert.equal(await fieldError(app, 'apn.a'), 'May not contain * or #');
    assert.equal(await fieldError(app, 'apn.b'), 'May not contain * or #');
    assert.ok(await errorUncovered('apn.a'), 'the message under APN Name can be seen');
  });
});
