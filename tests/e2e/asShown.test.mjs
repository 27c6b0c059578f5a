// What is saved is what was shown, and a device's own values never block a
// save: in the real application against simulated devices plugged in turn on
// one port. A KL7P2229's AV screen enlarged to six panes with one chosen goes
// to the device as six panes and comes back as six. A KZ742227 reporting wake-
// up times its pickers cannot show ("24:00", "7:5") and a text GBK cannot
// decode shows them as reported with warnings; a save writes everything but
// that text, counted as not saved; and a parameter file's server and port with
// spaces around them are refused at their fields, nothing written.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { repo, requires } from '../lib/env.mjs';
import { App } from '../lib/app.mjs';
import { Devsim } from '../lib/devsim.mjs';
import { flow, untilDevice, untilPage } from '../lib/link.mjs';
import { click, closeToasts, fieldError, toastMatching, toasts } from '../lib/screen.mjs';

const skip = requires('app', 'devsim', 'webdriver', 'display');
const WAIT = 30_000;
const DEVICE_WAIT = 60_000;

let app;
let sim;
let work;
let link;
let answers;

before(async () => {
  if (skip) return;
  work = fs.mkdtempSync(path.join(os.tmpdir(), 'velantor-as-shown-'));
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

function profile(name) {
  return JSON.parse(fs.readFileSync(path.join(repo, 'tools', 'devsim', 'profiles', name), 'utf8'));
}

async function state() {
  const text = await app.browser.execute(() => {
    const pinia = document.querySelector('#app')?.__vue_app__?.config.globalProperties.$pinia;
    if (!pinia) return '{}';
    const data = pinia._s.get('deviceData');
    return JSON.stringify({
      status: pinia._s.get('device')?.devStatus,
      model: pinia._s.get('device')?.devInfo?.e,
      loading: data?.loading,
      swver: data?.info?.swver?.str,
      param: data?.param,
      errorRecord: pinia._s.get('errorLog')?.errorRecord,
    });
  });
  return JSON.parse(text);
}

function until(check, what, { device = false } = {}) {
  return (device ? untilDevice : untilPage)(app, async () => check(await state()), { timeout: device ? DEVICE_WAIT : WAIT, what });
}

/** Unplugs the device in use and plugs this one in its place; waits for its first load. */
async function plug(device) {
  if (sim) {
    await sim.stop();
    sim = null;
    await until((s) => s.status !== 'connected', 'the link lost');
  }
  sim = await Devsim.start(['--link', link, '--time-limit', '900'], { profile: device });
  const code = device.shake.e;
  await until(
    (s) => s.status === 'connected' && s.model === code && !s.loading && s.swver === device.groups.system.swver && s.param?.apn !== undefined,
    `${code} connected and loaded`,
    { device: true },
  );
  await closeToasts(app);
}

/** Texts of the elements of the selector on the page shown. */
function texts(selector) {
  return app.browser.execute((sel) => [...document.querySelectorAll(sel)].map((e) => e.textContent.trim()), `.page-area ${selector}`);
}

/** The warning under the field of a value path, '' without one. */
function fieldWarning(valueKey) {
  return app.browser.execute(
    (key) => document.querySelector(`.page-area .param-form-item[data-value-key="${key}"] .param-warning`)?.textContent.trim() ?? '',
    valueKey,
  );
}

/** Clicks "Save to device" and waits for the outcome matching `pattern`; gives it and the frames that set something. */
async function save(pattern) {
  await closeToasts(app);
  await untilPage(app, async () => !(await toasts(app)).includes('Save ok!'), { timeout: WAIT, what: 'the earlier "Save ok!" gone' });
  const mark = sim.transcript().length;
  await click(app, '.top-bar .action-saveDevice');
  const told = await toastMatching(app, pattern, { device: true });
  return { told, frames: sim.setFrames(mark) };
}

async function loadDevice() {
  await untilPage(app, async () => !(await toasts(app)).includes('Load ok!'), { timeout: WAIT, what: 'the earlier "Load ok!" gone' });
  await click(app, '.top-bar .action-loadDevice');
  await toastMatching(app, /^Load ok!$/, { device: true });
  await closeToasts(app);
}

const step = flow();

test('an AV screen of six panes with only the first chosen is written as six panes, and read back as six', { skip }, step(async () => {
  const kl7p = profile('kx7d2227.json');
  kl7p.shake.e = 'KL7P2229';
  kl7p.groups.system.swver = 'KL7P2229_V2.1.0_20260105';
  // Four panes, none chosen.
  Object.assign(kl7p.groups.video, { avshow: '+++', ioshow: 'IO1,1+IO2,0' });
  await plug(kl7p);
  await click(app, '.menu-bar .menu-video');
  await untilPage(app, async () => (await texts('.avshow-pane')).length === 4, { timeout: WAIT, what: 'four panes' });
  await click(app, '.page-area .avshow-option:nth-child(4)');
  assert.equal((await texts('.avshow-option.active-item'))[0], 'Six Scene');
  await untilPage(app, async () => (await texts('.avshow-pane')).length === 6, { timeout: WAIT, what: 'six panes' });
  await click(app, '.page-area .param-cell[data-value-key="avshow.1"] .el-select');
  await click(app, '.el-select-dropdown:not([style*="display: none"]) .el-select-dropdown__item:nth-child(2)');
  await until((s) => s.param?.avshow?.['1'] === '2', 'CH2 in pane 1');

  const { frames } = await save(/^Save ok!$/);
  assert.ok(frames.some((f) => /(^|#)avshow#2\+\+\+\+\+$/.test(f)), frames.join('\n'));

  await loadDevice();
  await until((s) => s.param?.avshow?.len === 6, 'six panes read back');
  await untilPage(app, async () => (await texts('.avshow-pane')).length === 6, { timeout: WAIT, what: 'six panes shown after the load' });
  assert.equal((await texts('.avshow-option.active-item'))[0], 'Six Scene');
  const pane1 = await texts('.param-cell[data-value-key="avshow.1"] .el-select__selected-item:not(.is-transparent)');
  assert.deepEqual(pane1.filter(Boolean), ['CH2']);
}));

test('wake-up times the pickers cannot show are shown as reported and named; one cleared, the save writes the other', { skip }, step(async () => {
  const kz74 = profile('kz742227.json');
  kz74.groups.param.workmode = '2,600,24:00+7:5';
  // A user name with a byte GBK does not decode: the page reads U+FFFD.
  kz74.groups.param.apn = 'cmnet,us~FF~er,';
  kz74.faults = { wire_bytes: { '~FF~': 'ff' } };
  await plug(kz74);
  const s = await state();
  assert.equal(s.param.workmode.c, '24:00+7:5');
  assert.equal(s.param.apn.b, 'us\uFFFDer');

  await click(app, '.menu-bar .menu-param');
  await untilPage(app, async () => (await texts('.alarm-clock-kept')).length === 2, { timeout: WAIT, what: 'the times as text' });
  assert.deepEqual(await texts('.alarm-clock-kept'), ['24:00', '7:5']);
  assert.equal(
    await fieldWarning('workmode.c'),
    'Kept as the device reports it, though: "24:00" is not a time of the form HH:mm; "7:5" is not a time of the form HH:mm',
  );
  assert.equal(await fieldWarning('apn.b'), 'Not written: the device\'s own text holds a character that cannot be sent back to it: \uFFFD');

  await click(app, '.page-area .alarm-clock-row:nth-child(2) .alarm-clock-clear');
  await until((st) => st.param?.workmode?.c === '24:00+', 'alarm clock 2 cleared');
  const { told, frames } = await save(/^Saved (\d+) of (\d+) parameters\./);
  assert.equal(Number(told[1]), Number(told[2]) - 1, told[0]);
  assert.ok(frames.some((f) => /(^|#)workmode#2,600,24:00$/.test(f)), frames.join('\n'));
  assert.ok(!frames.some((f) => /(^|#)apn#/.test(f)), frames.join('\n'));
  const after = await state();
  assert.deepEqual(after.errorRecord && [after.errorRecord.content, after.errorRecord.count], ['Save Device: APN user name (apn)', 1]);
  assert.equal(after.param.apn.b, 'us\uFFFDer');
  assert.equal(await fieldWarning('apn.b'), 'Not written: the device\'s own text holds a character that cannot be sent back to it: \uFFFD');
  assert.deepEqual(await texts('.alarm-clock-kept'), ['24:00']);
  await closeToasts(app);
}));

test('a parameter file\'s server and port with spaces around them are refused at their fields; the save writes nothing', { skip }, step(async () => {
  const file = path.join(work, 'spaces.cfg');
  fs.writeFileSync(answers, JSON.stringify(file) + '\n');
  await click(app, '.top-bar .action-saveFile');
  await toastMatching(app, /^Save file success$/);
  const text = fs.readFileSync(file, 'utf8');
  assert.match(text, /^\*tcp1#[^*\n]*\*$/m);
  fs.writeFileSync(file, text.replace(/^\*tcp1#[^*\n]*\*$/m, '*tcp1#trail.example.invalid ,7804 *'));

  await closeToasts(app);
  fs.writeFileSync(answers, JSON.stringify(file) + '\n');
  await click(app, '.top-bar .action-loadFile');
  const told = await toastMatching(app, /^Loaded the file, but the checks refused (\d+) of its values; mend them before saving: (.+)$/);
  assert.equal(told[1], '2');
  assert.match(told[2], /Server address.*Server port/);
  await untilPage(app, async () => (await fieldError(app, 'tcp1.b')) !== '', { timeout: WAIT, what: 'the mark at the server port' });
  assert.equal(await fieldError(app, 'tcp1.a'), 'No spaces at the start or end');
  assert.equal(await fieldError(app, 'tcp1.b'), 'No spaces before or after a number');
  const values = await app.browser.execute(() =>
    ['tcp1.a', 'tcp1.b'].map((k) => document.querySelector(`.page-area .param-form-item[data-value-key="${k}"] input`)?.value),
  );
  assert.deepEqual(values, ['trail.example.invalid ', '7804 ']);

  await closeToasts(app);
  const mark = sim.transcript().length;
  await click(app, '.top-bar .action-saveDevice');
  const refused = await toastMatching(app, /^Validation failed: nothing was saved\. Mend the refused values first: (.+)$/);
  assert.equal(refused[1], told[2]);
  // The heartbeat goes on; nothing is set meanwhile.
  const seen = sim.transcript().length;
  await untilDevice(app, () => sim.transcript().length >= seen + 3, { timeout: DEVICE_WAIT, what: 'three more frames at the device' });
  assert.deepEqual(sim.setFrames(mark), []);
}));
