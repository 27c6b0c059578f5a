// A test bench: one copy of the real application with simulated devices
// plugged in turn on one port (a symbolic link that the scan probes), and
// what the files that save and compare values do on it: read the page's
// state, plug a device, open and read pages once settled, type into fields
// and cells, save to the device or to a file, load a file.
//
//   import { Bench } from '../lib/bench.mjs';
//   const skip = requires('app', 'devsim', 'webdriver', 'display');
//   let bench;
//   before(async () => { if (!skip) bench = await Bench.start('saved'); });
//   after(() => bench?.close());
//   ...
//   await bench.plug(profile);                       // waits for its first load
//   const frames = await bench.saveOk();             // the frames that set something
//   const shown = await bench.everyPage();           // values and marks per form page
//
// Devices are profile objects (Bench.profile(name) reads one of
// tools/devsim/profiles/). Native file dialogs take the file of `answer`.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { repo, waitFor } from './env.mjs';
import { App } from './app.mjs';
import { Devsim } from './devsim.mjs';
import { frames, storeState, untilDevice, untilPage } from './link.mjs';
import { click, closeToasts, shownValues, toastMatching, toasts } from './screen.mjs';

const WAIT = 30_000;
const DEVICE_WAIT = 60_000;
const FORM_PAGES = ['param', 'alarm', 'ai', 'video'];
const REFUSED_SAVE = /^Validation failed: nothing was saved\. Mend the refused values first: (.+)$/;

/**
 * The pace of a bench's loads and saves: 20 ms between frames, where the
 * models keep 100 to 350 ms (the settings' own, taken with `apply`). What a
 * bench checks is which values go where, not the pace (the workflow files
 * keep the models' own); the simulated device answers at once, and a file of
 * the models' saves runs in three quarters of the time.
 */
const PACE = {
  loadOption: { apply: true, timeout: 10000, interval: 20, pollInterval: 5000, numLimit: 1, lenLimit: 300 },
  saveOption: { apply: true, timeout: 15000, interval: 20, numLimit: 1, lenLimit: 300, resumeHeartbeatTime: 3000 },
};

export class Bench {
  /** Starts the application in a new folder named after `name`; `config`: more settings. */
  static async start(name, { config = {} } = {}) {
    const work = fs.mkdtempSync(path.join(os.tmpdir(), `velantor-${name}-`));
    const bench = new Bench(work);
    fs.writeFileSync(bench.answers, '');
    try {
      bench.app = await App.start({
        config: { locale: 'en', allPortScan: true, ...PACE, ...config },
        env: { VELANTOR_EXTRA_SERIAL_PORTS: bench.link, VELANTOR_TEST_DIALOG_ANSWERS: bench.answers },
      });
      await bench.app.ready();
    } catch (e) {
      await bench.close();
      throw e;
    }
    return bench;
  }

  /**
   * A device profile of tools/devsim/profiles/, as an object to change; made
   * into another model when `model` is given (its handshake and software
   * version name that model).
   */
  static profile(file, model) {
    const profile = JSON.parse(fs.readFileSync(path.join(repo, 'tools', 'devsim', 'profiles', file), 'utf8'));
    if (model) {
      profile.shake.e = model;
      profile.groups.system.swver = `${model}_V2.1.0_20260105`;
    }
    return profile;
  }

  constructor(work) {
    this.work = work;
    this.link = path.join(work, 'ttyDEV0');
    this.answers = path.join(work, 'dialog-answers');
    this.app = null;
    /** The device plugged in, a Devsim. */
    this.sim = null;
  }

  async close() {
    await this.sim?.stop();
    await this.app?.close();
    fs.rmSync(this.work, { recursive: true, force: true });
  }

  /** The page's stores: see storeState. */
  state() {
    return storeState(this.app);
  }

  /** Waits until `check(state)` holds; `device`: a result of the device (fails at once when the link goes). */
  until(check, what, { device = false } = {}) {
    return (device ? untilDevice : untilPage)(this.app, async () => check(await this.state()), { timeout: device ? DEVICE_WAIT : WAIT, what });
  }

  /** Unplugs the device in use and plugs this one in its place; waits for its first load. */
  async plug(profile) {
    if (this.sim) {
      await this.sim.stop();
      this.sim = null;
      await this.until((s) => s.status !== 'connected', 'the link lost');
    }
    this.sim = await Devsim.start(['--link', this.link, '--time-limit', '900'], { profile });
    const code = profile.shake.e;
    // The parameters are in once the first of them is (the APN, on a model that has one).
    const params = Object.keys(profile.groups.param ?? {});
    const first = params.includes('apn') ? 'apn' : params[0];
    await this.until(
      (s) => s.status === 'connected' && s.model === code && !s.loading && s.info?.swver?.str === profile.groups.system.swver && (!first || s.param?.[first] !== undefined),
      `${code} connected and loaded`,
      { device: true },
    );
    await closeToasts(this.app);
  }

  /** The next native file dialog answers with `file`. */
  answer(file) {
    fs.writeFileSync(this.answers, JSON.stringify(file) + '\n');
  }

  /** Texts of the elements of the selector on the page shown. */
  texts(selector) {
    return this.app.browser.execute((sel) => [...document.querySelectorAll(sel)].map((e) => e.textContent.trim()), `.page-area ${selector}`);
  }

  /** The form pages of the model's menu, in order. */
  async formPages() {
    const entries = await this.app.browser.execute(() =>
      [...document.querySelectorAll('.menu-bar .menu-entry')].map((e) => [...e.classList].find((c) => c.startsWith('menu-') && c !== 'menu-entry')),
    );
    return entries.map((c) => c.slice('menu-'.length)).filter((p) => FORM_PAGES.includes(p));
  }

  /**
   * Opens a page and gives what it shows, its values and the marks at them,
   * once it has settled: three looks in a row alike, a few frames apart (a
   * widget puts its values in order, and the checks mark them, a moment
   * after the values came).
   */
  async settledPage(page) {
    await click(this.app, `.menu-bar .menu-${page}`);
    let last = null;
    let alike = 0;
    return untilPage(
      this.app,
      async () => {
        const now = await shownValues(this.app);
        const shown = JSON.stringify({ values: now.values, marks: now.marks });
        alike = now.page === page && Object.keys(now.values).length > 0 && shown === last ? alike + 1 : 0;
        last = shown;
        if (alike >= 2) return { values: now.values, marks: now.marks };
        await frames(this.app, 3);
        return null;
      },
      { timeout: WAIT, every: 100, what: `the ${page} page settled` },
    );
  }

  /** The first AI alarm's editable minimum speed cell (its value key), when the model has an AI alarm table. */
  async speedCell() {
    if (!(await this.formPages()).includes('ai')) return null;
    await this.settledPage('ai');
    return this.app.browser.execute(() => {
      const cells = [...document.querySelectorAll('.page-area .ai-pas-table .param-cell[data-value-key$=".4"]')];
      return cells.find((c) => c.querySelector('input'))?.dataset.valueKey ?? null;
    });
  }

  /** What every form page of the menu shows, per page. */
  async everyPage() {
    const out = {};
    for (const page of await this.formPages()) out[page] = await this.settledPage(page);
    return out;
  }

  /** The shown input under the selector on the page shown. */
  input(selector, what) {
    return waitFor(
      async () => {
        const el = await this.app.browser.$(`.page-area ${selector} input`);
        return (await el.isExisting()) && (await el.isDisplayed()) && el;
      },
      { timeout: WAIT, what },
    );
  }

  /** A table cell's input on the page shown. */
  cellInput(valueKey) {
    return this.input(`.param-cell[data-value-key="${valueKey}"]`, `the cell ${valueKey}`);
  }

  /** A field's text input on the page shown. */
  fieldInput(valueKey) {
    return this.input(`.param-form-item[data-value-key="${valueKey}"]`, `the field ${valueKey}`);
  }

  /** The mark under a cell, '' without one. */
  cellMark(valueKey) {
    return this.app.browser.execute(
      (key) => document.querySelector(`.page-area .param-cell[data-value-key="${key}"] .param-cell-mark`)?.textContent.trim() ?? '',
      valueKey,
    );
  }

  /** The warning under the field of a value path, '' without one. */
  fieldWarning(valueKey) {
    return this.app.browser.execute(
      (key) => document.querySelector(`.page-area .param-form-item[data-value-key="${key}"] .param-warning`)?.textContent.trim() ?? '',
      valueKey,
    );
  }

  /** Saves the device's parameters to a file through the file dialog; gives its lines. */
  async fileOfDevice(name) {
    const file = path.join(this.work, name);
    this.answer(file);
    await click(this.app, '.top-bar .action-saveFile');
    await untilPage(this.app, () => fs.existsSync(file), { timeout: WAIT, what: 'the parameter file written' });
    return fs.readFileSync(file, 'utf8').split('\n');
  }

  /** Loads a parameter file through the file dialog; gives the outcome message matching `pattern`. */
  async loadFile(file, pattern) {
    await closeToasts(this.app);
    this.answer(file);
    await click(this.app, '.top-bar .action-loadFile');
    return toastMatching(this.app, pattern);
  }

  /** Clicks "Save to device" and waits for the outcome matching `pattern`; gives it and the frames that set something. */
  async save(pattern) {
    await closeToasts(this.app);
    // A success message has no close button: the one of an earlier save goes by itself first.
    await untilPage(this.app, async () => !(await toasts(this.app)).includes('Save ok!'), { timeout: WAIT, what: 'the earlier "Save ok!" gone' });
    const mark = this.sim.transcript().length;
    await click(this.app, '.top-bar .action-saveDevice');
    const told = await toastMatching(this.app, pattern, { device: true });
    return { told, frames: this.sim.setFrames(mark) };
  }

  /** "Save to device", expecting "Save ok!"; gives the frames that set something. */
  async saveOk() {
    const { frames } = await this.save(/^Save ok!$/);
    await closeToasts(this.app);
    return frames;
  }

  /** Clicks "Save to device" expecting a refusal; nothing may be set meanwhile. Gives the names it gives. */
  async refusedSave() {
    await closeToasts(this.app);
    await untilPage(this.app, async () => !(await toasts(this.app)).includes('Save ok!'), { timeout: WAIT, what: 'the earlier "Save ok!" gone' });
    const mark = this.sim.transcript().length;
    await click(this.app, '.top-bar .action-saveDevice');
    const told = await toastMatching(this.app, REFUSED_SAVE);
    // The heartbeat goes on; nothing is set meanwhile.
    const seen = this.sim.transcript().length;
    await untilDevice(this.app, () => this.sim.transcript().length >= seen + 3, { timeout: DEVICE_WAIT, what: 'three more frames at the device' });
    assert.deepEqual(this.sim.setFrames(mark), []);
    assert.ok(!(await toasts(this.app)).includes('Save ok!'));
    return told[1];
  }

  /** "Load from device", waiting for "Load ok!". */
  async loadDevice() {
    await untilPage(this.app, async () => !(await toasts(this.app)).includes('Load ok!'), { timeout: WAIT, what: 'the earlier "Load ok!" gone' });
    await click(this.app, '.top-bar .action-loadDevice');
    await toastMatching(this.app, /^Load ok!$/, { device: true });
    await closeToasts(this.app);
  }
}
