// What a save writes is what the screen shows, in the real application against
// simulated devices plugged in turn on one port. A value an AI table's cell
// refuses is marked at the cell, stays through "Save to device", which writes
// nothing, and once mended is written as shown. Then, on every model with an
// AI or a video page, a cell or a channel count is edited and saved: after
// "Save ok!" every field and cell of every parameter page shows the same as
// once the device has been read again, that is, what the device was sent.
import { describe, test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { repo, requires, waitFor } from '../lib/env.mjs';
import { App } from '../lib/app.mjs';
import { Devsim } from '../lib/devsim.mjs';
import { flow, untilDevice, untilPage } from '../lib/link.mjs';
import { click, closeToasts, shownValues, toastMatching, toasts } from '../lib/screen.mjs';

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

describe('what a save writes is what the screen shows', { skip }, () => {
  let app;
  let sim;
  let work;
  let link;

  before(async () => {
    work = fs.mkdtempSync(path.join(os.tmpdir(), 'velantor-saved-'));
    link = path.join(work, 'ttyDEV0');
    app = await App.start({ config: { locale: 'en', allPortScan: true }, env: { VELANTOR_EXTRA_SERIAL_PORTS: link } });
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

  /** Frames the device received after `mark` that set something (not the heartbeat, a read or a login). */
  function setFrames(mark) {
    return sim
      .transcript()
      .slice(mark)
      .filter((t) => t.items.some(([k]) => !['tool', 'getinfo', 'pwd'].includes(String(k).toLowerCase())))
      .map((t) => t.frame);
  }

  /** The form pages of the model's menu, in order. */
  async function formPages() {
    const entries = await app.browser.execute(() =>
      [...document.querySelectorAll('.menu-bar .menu-entry')].map((e) => [...e.classList].find((c) => c.startsWith('menu-') && c !== 'menu-entry')),
    );
    return entries.map((c) => c.slice('menu-'.length)).filter((p) => FORM_PAGES.includes(p));
  }

  /** Opens a page and gives what it shows once it has settled (two looks in a row alike). */
  async function settledPage(page) {
    await click(app, `.menu-bar .menu-${page}`);
    let last = null;
    return untilPage(
      app,
      async () => {
        const now = await shownValues(app);
        const same = now.page === page && Object.keys(now.values).length > 0 && JSON.stringify(now.values) === JSON.stringify(last?.values);
        last = now;
        return same && now.values;
      },
      { timeout: WAIT, every: 250, what: `the ${page} page settled` },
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

  /** Types over a text input (a cell's, or a field's) as a user would, and leaves it. */
  async function typeOver(input, text) {
    await input.click();
    await app.browser.keys(['Control', 'a']);
    await app.browser.keys(['Backspace']);
    await input.addValue(text);
    await app.browser.keys(['Tab']);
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

  async function saveOk() {
    await closeToasts(app);
    // A success message has no close button: the one of an earlier save goes by itself first.
    await untilPage(app, async () => !(await toasts(app)).includes('Save ok!'), { timeout: WAIT, what: 'the earlier "Save ok!" gone' });
    const mark = sim.transcript().length;
    await click(app, '.top-bar .action-saveDevice');
    await toastMatching(app, /^Save ok!$/, { device: true });
    await closeToasts(app);
    return setFrames(mark);
  }

  const step = flow();

  test('a number an AI table cell refuses is marked there and stops the save; mended, it is written as shown', step(async () => {
    await plug(MODELS[0]);
    const key = await speedCell();
    assert.equal(key, 'aipas.adas.1.4');
    await typeOver(await cellInput(key), '3#0');
    await untilPage(app, async () => (await cellMark(key)) === 'Please enter a number', { timeout: WAIT, what: 'the mark at the cell' });

    const mark = sim.transcript().length;
    await click(app, '.top-bar .action-saveDevice');
    const told = await toastMatching(app, REFUSED_SAVE);
    assert.equal(told[1], 'AI Settings › adas › FCW › Minimum speed(km/h)');
    // The heartbeat goes on; nothing is set meanwhile.
    const seen = sim.transcript().length;
    await untilDevice(app, () => sim.transcript().length >= seen + 3, { timeout: DEVICE_WAIT, what: 'three more frames at the device' });
    assert.deepEqual(setFrames(mark), []);
    assert.ok(!(await toasts(app)).includes('Save ok!'));
    // The check before the save kept the refusal at the cell.
    assert.equal(await cellMark(key), 'Please enter a number');
    assert.equal(await (await cellInput(key)).getValue(), '3#0');

    await typeOver(await cellInput(key), '35');
    await untilPage(app, async () => (await cellMark(key)) === '', { timeout: WAIT, what: 'no mark at the cell' });
    const frames = await saveOk();
    assert.ok(frames.some((f) => /(^|#)aipas#<adas:FCW,1,1,35,2,5,2\+/.test(f)), frames.join('\n'));
    assert.equal(await (await cellInput(key)).getValue(), '35');
  }));

  // Each plugs its own device (the first goes on with the one above).
  for (const code of MODELS) {
    test(`${code}: after "Save ok!" every field and cell shows what the device was sent`, async () => {
      const s = await state();
      if (s.model !== code) await plug(code);
      const key = await speedCell();
      if (key) {
        await typeOver(await cellInput(key), '41');
      } else {
        // No AI alarm table: one more channel, made from channel 1.
        await click(app, '.menu-bar .menu-video');
        const field = await app.browser.$('.page-area .param-form-item[data-value-key="chnnum.a"] input');
        if (await field.isExisting()) await typeOver(field, '3');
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
});
