// What a save writes is what the screen shows, in the real application against
// simulated devices plugged in turn on one port. A value an AI table's cell
// refuses is marked at the cell, stays through "Save to device", which writes
// nothing, and once mended is written as shown. Then, on every model with an
// AI or a video page, a cell or a channel count is edited and saved: after
// "Save ok!" every field and cell of every parameter page shows the same as
// once the device has been read again, that is, what the device was sent.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { repo, requires, waitFor } from '../lib/env.mjs';
import { App } from '../lib/app.mjs';
import { Devsim } from '../lib/devsim.mjs';
import { flow, frames, untilDevice, untilPage } from '../lib/link.mjs';
import { click, closeToasts, fieldError, shownValues, toastMatching, toasts, typeOver } from '../lib/screen.mjs';

const skip = requires('app', 'devsim', 'webdriver', 'display');
const WAIT = 30_000;
const DEVICE_WAIT = 60_000;
const REFUSED_SAVE = /^Validation failed: nothing was saved\. Mend the refused values first: (.+)$/;

// Every model with an AI or a video page; the first is the one whose
// refusal at a cell is tried.
const MODELS = [
  'KX7D2227',
  'HL7Y2227',
  'HX7Y2227',
  'KL7P2229',
  'KL7W2229',
  'KX762224',
  'KX762227',
  'KX762229',
  'KX772224',
  'KX772229',
  'KX7N2227',
  'KX7N2229',
  'KX7R2227',
  'KX7Y2227',
  'NX7U2227',
];
const FORM_PAGES = ['param', 'alarm', 'ai', 'video'];

/** A device of the model: the video group's profile, with what the AV screen models keep besides. */
function profileOf(code) {
  const profile = JSON.parse(fs.readFileSync(path.join(repo, 'tools', 'devsim', 'profiles', 'kx7d2227.json'), 'utf8'));
  profile.shake.e = code;
  profile.groups.system.swver = `${code}_V2.1.0_20260105`;
  Object.assign(profile.groups.video, { avshow: '1+2+3+4', ioshow: 'IO1,1+IO2,0' });
  return profile;
}

// Tests of their own, not a suite: each has its own time limit, and the
// models together take longer than one.
let app;
let sim;
let work;
let link;
let answers;

before(async () => {
  if (skip) return;
  work = fs.mkdtempSync(path.join(os.tmpdir(), 'velantor-saved-'));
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
      menu: pinia._s.get('common')?.menu,
      param: data?.param,
    });
  });
  return JSON.parse(text);
}

function until(check, what, { device = false } = {}) {
  return (device ? untilDevice : untilPage)(app, async () => check(await state()), { timeout: device ? DEVICE_WAIT : WAIT, what });
}

/** Unplugs the device in use and plugs one of the model in its place; waits for its first load. */
async function plug(code) {
  if (sim) {
    await sim.stop();
    sim = null;
    await until((s) => s.status !== 'connected', 'the link lost');
  }
  const profile = profileOf(code);
  sim = await Devsim.start(['--link', link, '--time-limit', '900'], { profile });
  await until(
    (s) => s.status === 'connected' && s.model === code && !s.loading && s.swver === profile.groups.system.swver && s.param?.apn !== undefined,
    `${code} connected and loaded`,
    { device: true },
  );
  await closeToasts(app);
}

/** The form pages of the model's menu, in order. */
async function formPages() {
  const entries = await app.browser.execute(() =>
    [...document.querySelectorAll('.menu-bar .menu-entry')].map((e) => [...e.classList].find((c) => c.startsWith('menu-') && c !== 'menu-entry')),
  );
  return entries.map((c) => c.slice('menu-'.length)).filter((p) => FORM_PAGES.includes(p));
}

/**
 * Opens a page and gives what it shows, its values and the marks at them,
 * once it has settled: three looks in a row alike, a few frames apart (a
 * widget puts its values in order, and the checks mark them, a moment after
 * the values came).
 */
async function settledPage(page) {
  await click(app, `.menu-bar .menu-${page}`);
  let last = null;
  let alike = 0;
  return untilPage(
    app,
    async () => {
      const now = await shownValues(app);
      const shown = JSON.stringify({ values: now.values, marks: now.marks });
      alike = now.page === page && Object.keys(now.values).length > 0 && shown === last ? alike + 1 : 0;
      last = shown;
      if (alike >= 2) return { values: now.values, marks: now.marks };
      await frames(app, 3);
      return null;
    },
    { timeout: WAIT, every: 100, what: `the ${page} page settled` },
  );
}

/** What every form page of the menu shows, per page. */
async function everyPage() {
  const out = {};
  for (const page of await formPages()) out[page] = await settledPage(page);
  return out;
}

/** The cell's input on the page shown. */
async function cellInput(valueKey) {
  return waitFor(
    async () => {
      const el = await app.browser.$(`.page-area .param-cell[data-value-key="${valueKey}"] input`);
      return (await el.isExisting()) && (await el.isDisplayed()) && el;
    },
    { timeout: WAIT, what: `the cell ${valueKey}` },
  );
}

/** The mark under a cell, '' without one. */
function cellMark(valueKey) {
  return app.browser.execute(
    (key) => document.querySelector(`.page-area .param-cell[data-value-key="${key}"] .param-cell-mark`)?.textContent.trim() ?? '',
    valueKey,
  );
}

/** The first AI alarm's minimum speed cell, when the model has an AI alarm table. */
async function speedCell() {
  if (!(await formPages()).includes('ai')) return null;
  await settledPage('ai');
  return app.browser.execute(() => {
    const cells = [...document.querySelectorAll('.page-area .ai-pas-table .param-cell[data-value-key$=".4"]')];
    return cells.find((c) => c.querySelector('input'))?.dataset.valueKey ?? null;
  });
}

/** The field's text input on the page shown. */
async function fieldInput(valueKey) {
  return waitFor(
    async () => {
      const el = await app.browser.$(`.page-area .param-form-item[data-value-key="${valueKey}"] input`);
      return (await el.isExisting()) && (await el.isDisplayed()) && el;
    },
    { timeout: WAIT, what: `the field ${valueKey}` },
  );
}

/** Saves the device's parameters to a file through the file dialog; gives its lines. */
async function fileOfDevice(name) {
  const file = path.join(work, name);
  fs.writeFileSync(answers, JSON.stringify(file) + '\n');
  await click(app, '.top-bar .action-saveFile');
  await untilPage(app, () => fs.existsSync(file), { timeout: WAIT, what: 'the parameter file written' });
  return fs.readFileSync(file, 'utf8').split('\n');
}

/** Loads a parameter file through the file dialog; gives the outcome message matching `pattern`. */
async function loadFile(file, pattern) {
  await closeToasts(app);
  fs.writeFileSync(answers, JSON.stringify(file) + '\n');
  await click(app, '.top-bar .action-loadFile');
  return toastMatching(app, pattern);
}

/** Clicks "Save to device" expecting a refusal; nothing may be set meanwhile. Gives the names it gives. */
async function refusedSave() {
  await closeToasts(app);
  await untilPage(app, async () => !(await toasts(app)).includes('Save ok!'), { timeout: WAIT, what: 'the earlier "Save ok!" gone' });
  const mark = sim.transcript().length;
  await click(app, '.top-bar .action-saveDevice');
  const told = await toastMatching(app, REFUSED_SAVE);
  // The heartbeat goes on; nothing is set meanwhile.
  const seen = sim.transcript().length;
  await untilDevice(app, () => sim.transcript().length >= seen + 3, { timeout: DEVICE_WAIT, what: 'three more frames at the device' });
  assert.deepEqual(sim.setFrames(mark), []);
  assert.ok(!(await toasts(app)).includes('Save ok!'));
  return told[1];
}

async function saveOk() {
  await closeToasts(app);
  // A success message has no close button: the one of an earlier save goes by itself first.
  await untilPage(app, async () => !(await toasts(app)).includes('Save ok!'), { timeout: WAIT, what: 'the earlier "Save ok!" gone' });
  const mark = sim.transcript().length;
  await click(app, '.top-bar .action-saveDevice');
  await toastMatching(app, /^Save ok!$/, { device: true });
  await closeToasts(app);
  return sim.setFrames(mark);
}

const step = flow();

test('a number an AI table cell refuses is marked there and stops the save; mended, it is written as shown', { skip }, step(async () => {
  await plug(MODELS[0]);
  const key = await speedCell();
  assert.equal(key, 'aipas.adas.1.4');
  await typeOver(app, await cellInput(key), '3#0');
  await untilPage(app, async () => (await cellMark(key)) === 'Please enter a number', { timeout: WAIT, what: 'the mark at the cell' });

  assert.equal(await refusedSave(), 'AI Settings › adas › FCW › Minimum speed(km/h)');
  // The check before the save kept the refusal at the cell.
  assert.equal(await cellMark(key), 'Please enter a number');
  assert.equal(await (await cellInput(key)).getValue(), '3#0');

  await typeOver(app, await cellInput(key), '35');
  await untilPage(app, async () => (await cellMark(key)) === '', { timeout: WAIT, what: 'no mark at the cell' });
  const frames = await saveOk();
  assert.ok(frames.some((f) => /(^|#)aipas#<adas:FCW,1,1,35,2,5,2\+/.test(f)), frames.join('\n'));
  assert.equal(await (await cellInput(key)).getValue(), '35');
}));

test('a file\'s channel count and sensitivity the checks refuse are marked, and the count builds no channel; mended, the save writes them', { skip }, step(async () => {
  const lines = await fileOfDevice('device.cfg');
  const chnnum = lines.findIndex((l) => l.startsWith('*chnnum#'));
  assert.ok(chnnum > 1, lines.join('\n'));
  lines[chnnum] = '*chnnum#20,8*';
  // And a sensitivity the device does not offer (it offers 1, 2 and 3).
  const aipas = lines.findIndex((l) => l.startsWith('*aipas#'));
  lines[aipas] = lines[aipas].replace('FCW,1,1,35,2,', 'FCW,1,1,35,9,');
  assert.match(lines[aipas], /FCW,1,1,35,9,/);
  const file = path.join(work, 'twenty.cfg');
  fs.writeFileSync(file, lines.join('\n'));
  const told = await loadFile(file, /^Loaded the file, but the checks refused 2 of its values; mend them before saving: (.+)$/);
  assert.equal(told[1], 'AI Settings › adas › FCW › Sensitivity, Video Settings › Number of channels');
  await click(app, '.menu-bar .menu-ai');
  await untilPage(app, async () => (await cellMark('aipas.adas.1.5')) === '"9" is not one of the choices (1, 2, 3)', {
    timeout: WAIT,
    what: 'the mark at the sensitivity cell',
  });

  // The table keeps the two channels of the count the forms hold; no record is made for twenty.
  await click(app, '.menu-bar .menu-video');
  await untilPage(app, async () => (await fieldError(app, 'chnnum.a')) === 'Please enter a value from 1 to 8', { timeout: WAIT, what: 'the mark at the count' });
  assert.equal(await (await fieldInput('chnnum.a')).getValue(), '20');
  const s = await state();
  assert.deepEqual(Object.keys(s.param.videop).filter((k) => k !== 'str'), ['1', '2']);
  assert.equal(await app.browser.execute(() => document.querySelectorAll('.page-area .video-channel-table tbody tr').length), 2);
  assert.equal(await refusedSave(), 'AI Settings › adas › FCW › Sensitivity, Video Settings › Number of channels');

  await typeOver(app, await fieldInput('chnnum.a'), '2');
  await untilPage(app, async () => (await fieldError(app, 'chnnum.a')) === '', { timeout: WAIT, what: 'no mark at the count' });
  assert.equal(await refusedSave(), 'AI Settings › adas › FCW › Sensitivity');
  // The sensitivity chosen among the device's own.
  await click(app, '.menu-bar .menu-ai');
  await click(app, '.page-area .param-cell[data-value-key="aipas.adas.1.5"] .el-select');
  await click(app, '.el-select-dropdown:not([style*="display: none"]) .el-select-dropdown__item:nth-child(3)');
  await untilPage(app, async () => (await cellMark('aipas.adas.1.5')) === '', { timeout: WAIT, what: 'no mark at the sensitivity cell' });
  const frames = await saveOk();
  assert.ok(frames.some((f) => /(^|#)aipas#<adas:FCW,1,1,35,3,/.test(f)), frames.join('\n'));
  assert.ok(frames.some((f) => /(^|#)videop#CH1,512,1024\+CH2,512,1024$/.test(f)), frames.join('\n'));
  assert.ok(frames.some((f) => /(^|#)chnnum#2$/.test(f)), frames.join('\n'));
}));

test('text the device\'s encoding cannot carry is refused at its field, typed or from a file that was not UTF-8', { skip }, step(async () => {
  await click(app, '.menu-bar .menu-param');
  // The driver types no Hangul: the text goes in as a paste would put it.
  const input = await fieldInput('apn.b');
  await input.click();
  await app.browser.execute((el) => {
    el.value = 'us한er';
    el.dispatchEvent(new Event('input', { bubbles: true }));
    el.dispatchEvent(new Event('change', { bubbles: true }));
  }, input);
  await app.browser.keys(['Tab']);
  await untilPage(app, async () => (await fieldError(app, 'apn.b')) === 'This character cannot be sent to the device: 한', {
    timeout: WAIT,
    what: 'the mark at APN user name',
  });
  assert.equal(await refusedSave(), 'Basic Settings › GPRS Settings › APN user name');
  await typeOver(app, await fieldInput('apn.b'), 'user');
  await untilPage(app, async () => (await fieldError(app, 'apn.b')) === '', { timeout: WAIT, what: 'no mark at APN user name' });

  // A file an editor saved in GBK: its Chinese user name reads as replacement characters.
  const lines = await fileOfDevice('utf8.cfg');
  const apn = lines.findIndex((l) => l.startsWith('*apn#'));
  lines[apn] = '*apn#cmnet,用户,secret,1*';
  const file = path.join(work, 'gbk.cfg');
  const gbk = new TextEncoder().encode(lines.join('\n'));
  // 用户 in GBK is D3 C3 BB A7.
  const text = Buffer.from(gbk).toString('latin1').replace(Buffer.from('用户').toString('latin1'), '\xd3\xc3\xbb\xa7');
  fs.writeFileSync(file, Buffer.from(text, 'latin1'));
  const told = await loadFile(file, /^Loaded the file, but the checks refused 1 of its values; mend them before saving: (.+)$/);
  assert.equal(told[1], 'Basic Settings › GPRS Settings › APN user name');
  await untilPage(app, async () => (await fieldError(app, 'apn.b')).startsWith('This character cannot be sent to the device: '), {
    timeout: WAIT,
    what: 'the mark at APN user name',
  });
  assert.equal(await refusedSave(), 'Basic Settings › GPRS Settings › APN user name');
  // The device's values again, for the models that follow.
  await click(app, '.top-bar .action-loadDevice');
  await toastMatching(app, /^Load ok!$/, { device: true });
}));

// Each plugs its own device (the first goes on with the one above).
for (const code of MODELS) {
  test(`${code}: after "Save ok!" every field and cell shows what the device was sent`, { skip }, async () => {
    const s = await state();
    if (s.model !== code) await plug(code);
    const key = await speedCell();
    if (key) {
      await typeOver(app, await cellInput(key), '41');
    } else {
      // No AI alarm table: one more channel, made from channel 1.
      await click(app, '.menu-bar .menu-video');
      const field = await app.browser.$('.page-area .param-form-item[data-value-key="chnnum.a"] input');
      if (await field.isExisting()) await typeOver(app, field, '3');
    }
    const frames = await saveOk();
    assert.ok(frames.length > 0);
    if (key) assert.ok(frames.some((f) => /(^|#)aipas#<[^:]+:[^,]*,[^,]*,[^,]*,41,/.test(f)), frames.join('\n'));
    const saved = await everyPage();

    await untilPage(app, async () => !(await toasts(app)).includes('Load ok!'), { timeout: WAIT, what: 'the earlier "Load ok!" gone' });
    await click(app, '.top-bar .action-loadDevice');
    await toastMatching(app, /^Load ok!$/, { device: true });
    await closeToasts(app);
    const read = await everyPage();
    for (const page of Object.keys(saved)) assert.deepEqual(read[page], saved[page], `${code}: the ${page} page; the device was sent:\n${frames.join('\n')}`);
  });
}
