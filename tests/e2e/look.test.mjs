// What users see in the real application against a simulated device: Chinese
// text drawn with real glyphs; readable texts (contrast of at least 4.5:1)
// on buttons in each state, the menu and the dialogs, a disabled button paler
// than an enabled one; progress bars that end where the work ended; the main
// view within the window at a common laptop size and at the smallest size the
// window allows.
import { describe, test, before, beforeEach, after } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { repo, requires, waitFor } from '../lib/env.mjs';
import { App } from '../lib/app.mjs';
import { installLook, unreadable } from '../lib/look.mjs';
import { recordBars, recordedBars } from '../lib/bars.mjs';
import { frames, linkMark, recover, report, untilDevice, untilPage } from '../lib/link.mjs';

const skip = requires('app', 'devsim', 'webdriver', 'display');
const WAIT = 60_000;

const DEVICE_TYPE = '行车记录仪';
// A KX7D2227 (its AI table is wide) whose device type is in Chinese.
const base = JSON.parse(fs.readFileSync(path.join(repo, 'tools', 'devsim', 'profiles', 'kx7d2227.json'), 'utf8'));
const PROFILE = { ...base, shake: { ...base.shake, c: DEVICE_TYPE, f: '0' } };

/** Waits until no operation runs (the top bar's buttons are enabled). */
function idle(app) {
  return untilDevice(
    app,
    () => app.browser.execute(() => document.querySelector('#app').__vue_app__.config.globalProperties.$pinia._s.get('deviceData')?.loading === false),
    { timeout: WAIT, what: 'the end of the running operation' },
  );
}

/** Waits until no dialog or message box covers the page (their fade included). */
function uncovered(app) {
  return untilPage(
    app,
    () => app.browser.execute(() => [...document.querySelectorAll('.el-overlay')].every((e) => e.getClientRects().length === 0)),
    { timeout: WAIT, what: 'the dialogs to close' },
  );
}

/**
 * Waits until `measure()` gives the same truthy value three looks in a row,
 * a few frames apart (a transition or a layout follows its cause a frame or
 * more later), and gives it: what is read then is how things end up, not on
 * their way.
 */
async function steady(app, what, measure) {
  let last = null;
  let streak = 0;
  return untilPage(
    app,
    async () => {
      const now = await measure();
      const key = JSON.stringify(now);
      streak = now && key === last ? streak + 1 : now ? 1 : 0;
      last = key;
      if (streak >= 3) return now;
      await frames(app, 4);
      return null;
    },
    { timeout: WAIT, every: 0, what },
  );
}

/** Waits until no transition runs and nothing matches `busy` (a selector), still so a few frames later. */
function quiet(app, what, busy = null) {
  return steady(app, what, () =>
    app.browser.execute(
      (sel) =>
        !(sel && document.querySelector(sel)) &&
        document.getAnimations().every((x) => x.playState !== 'running' || x.effect?.getTiming().iterations === Infinity),
      busy,
    ),
  );
}

/**
 * Waits until the top bar's buttons are enabled again and no transition runs
 * (the page redraws a tick after the operation ends): colours are read as
 * they end up, not on their way.
 */
function settled(app) {
  return quiet(app, 'the top bar to settle', '.top-bar button:disabled, .top-bar .is-disabled');
}

function shown(app, selector) {
  return app.browser.execute((s) => [...document.querySelectorAll(s)].some((e) => e.offsetParent !== null), selector);
}


/**
 * The colours of a button in each state as the component library's
 * variables give them, with the contrast of text on background per state.
 */
function buttonStates(app, selector) {
  return app.browser.execute((sel) => {
    const el = document.querySelector(sel);
    const cs = getComputedStyle(el);
    const v = (n) => window.__look.rgba(cs.getPropertyValue(`--el-button-${n}`));
    const states = {
      enabled: { text: v('text-color'), bg: v('bg-color') },
      hover: { text: v('hover-text-color'), bg: v('hover-bg-color') },
      pressed: { text: v('active-text-color'), bg: v('active-bg-color') },
      disabled: { text: v('disabled-text-color'), bg: v('disabled-bg-color') },
    };
    const white = [255, 255, 255, 1];
    for (const s of Object.values(states)) {
      s.ratio = Math.round(window.__look.contrast(s.text, s.bg) * 100) / 100;
      // How much the button stands out from the white around it.
      s.prominence = Math.round(window.__look.contrast(s.bg, white) * 100) / 100;
      s.key = s.bg.slice(0, 3).join(',');
    }
    return states;
  }, selector);
}

function assertStates(states, what) {
  const show = JSON.stringify(states);
  for (const [name, s] of Object.entries(states)) assert.ok(s.ratio >= 4.5, `${what} ${name}: contrast ${s.ratio} ${show}`);
  assert.ok(states.disabled.prominence < states.enabled.prominence, `${what}: disabled stands out more than enabled ${show}`);
  const keys = new Set([states.enabled.key, states.hover.key, states.pressed.key]);
  assert.equal(keys.size, 3, `${what}: enabled, hovered and pressed look alike ${show}`);
}

describe('what users see', { skip }, () => {
  let app;

  before(async () => {
    app = await App.start({ config: { locale: 'en' }, devsim: { profile: PROFILE, args: ['--time-limit', '600', '--fdisk-progress', '40,80,100', '--delay', '30'] } });
    await app.ready();
    await untilPage(app, () => shown(app, '.top-bar .link-state-text'), { timeout: WAIT, what: 'the main view' });
    await idle(app);
  });

  // Each test starts on the connected, idle main view with nothing over it,
  // whatever a failed test before it left (or fails at once saying why).
  beforeEach(() => recover(app, { timeout: WAIT }));

  after(() => app?.close());

  test('a Chinese device type is drawn with real glyphs, not with boxes for a missing font', async () => {
    await untilDevice(app, () => app.browser.execute(() => document.querySelector('.device-name')?.textContent.trim()), {
      timeout: WAIT,
      what: 'the device name',
    });
    // Each character drawn in the page's font beside a character no font has
    // (unassigned): without a font for Chinese they are all the same
    // missing-glyph box.
    const m = await app.browser.execute(() => {
      const el = document.querySelector('.device-name');
      const style = getComputedStyle(el);
      const size = Math.ceil(parseFloat(style.fontSize) * 2);
      const canvas = document.createElement('canvas');
      canvas.width = canvas.height = size;
      const ctx = canvas.getContext('2d', { willReadFrequently: true });
      const draw = (c) => {
        ctx.clearRect(0, 0, size, size);
        ctx.font = `${style.fontWeight} ${style.fontSize} ${style.fontFamily}`;
        ctx.fillStyle = '#000';
        ctx.textBaseline = 'top';
        ctx.fillText(c, 2, 2);
        return Array.from(ctx.getImageData(0, 0, size, size).data.filter((_, i) => i % 4 === 3)).join(',');
      };
      const text = el.textContent.trim();
      const missing = draw('\u0378');
      const chars = [...text];
      return { text, box: chars.map((c) => draw(c) === missing), distinct: new Set(chars.map(draw)).size, count: chars.length };
    });
    assert.equal(m.text, DEVICE_TYPE);
    assert.deepEqual(m.box, [...DEVICE_TYPE].map(() => false), 'characters drawn as the missing-glyph box');
    assert.equal(m.distinct, m.count);
  });
  test('top bar and menu: every text readable; buttons paler when disabled, darker on hover and press', async () => {
    await idle(app);
    await settled(app);
    await installLook(app);
    assert.deepEqual(await unreadable(app, '.top-bar'), []);
    assert.deepEqual(await unreadable(app, '.menu-bar'), []);
    assertStates(await buttonStates(app, '.top-bar .top-bar-action'), 'top-bar button');
    // The active menu entry is one of the texts above; it is also marked.
    assert.ok(await app.browser.execute(() => !!document.querySelector('.menu-bar .menu-entry.active')));

    // Drawn as the variables say: hovered, then disabled while an operation runs.
    const drawn = (sel) => app.browser.execute((q) => {
      const cs = getComputedStyle(document.querySelector(q));
      return { bg: window.__look.rgba(cs.backgroundColor).slice(0, 3).join(','), text: window.__look.rgba(cs.color).slice(0, 3).join(',') };
    }, sel);
    const states = await buttonStates(app, '.top-bar .action-saveFile');
    await (await app.browser.$('.top-bar .action-saveFile')).moveTo();
    await waitFor(async () => (await drawn('.top-bar .action-saveFile')).bg === states.hover.key, { timeout: WAIT, what: 'the hovered colour' });
    await (await app.browser.$('.menu-bar')).moveTo();
    await app.browser.execute(() => {
      document.querySelector('#app').__vue_app__.config.globalProperties.$pinia._s.get('deviceData').loading = true;
    });
    try {
      await waitFor(async () => (await drawn('.top-bar .action-saveFile')).bg === states.disabled.key, { timeout: WAIT, what: 'the disabled colour' });
      assert.deepEqual(await unreadable(app, '.top-bar'), []);
    } finally {
      await app.browser.execute(() => {
        document.querySelector('#app').__vue_app__.config.globalProperties.$pinia._s.get('deviceData').loading = false;
      });
    }

    // The remote view's Back (not shown here): the same rules for its class.
    await app.browser.execute(() => {
      const b = document.createElement('button');
      b.className = 'el-button back-button probe-back';
      b.innerHTML = '<span>Back</span>';
      document.querySelector('.menu-bar').appendChild(b);
    });
    const back = await buttonStates(app, '.probe-back');
    for (const name of ['enabled', 'hover', 'pressed']) assert.ok(back[name].ratio >= 4.5, `Back ${name}: ${JSON.stringify(back)}`);
    assert.deepEqual(await unreadable(app, '.probe-back'), []);
    await app.browser.execute(() => document.querySelector('.probe-back').remove());
  });

  test('the confirmations look alike and every text in them is readable', async () => {
    const dialogs = [
      { action: 'restore', box: '.el-dialog:has(.restore-tip)' },
      { action: 'fdisk', box: '.el-dialog:has(.fdisk-confirm)' },
      { action: 'restart', box: '.el-message-box' },
    ];
    const looks = [];
    for (const d of dialogs) {
      await idle(app);
      await (await app.browser.$(`.top-bar .action-${d.action}`)).click();
      const box = await app.browser.$(d.box);
      await box.waitForDisplayed({ timeout: WAIT });
      await quiet(app, `the ${d.action} confirmation opened`);
      await installLook(app);
      assert.deepEqual(await unreadable(app, d.box), [], d.action);
      const cancel = await buttonStates(app, `${d.box} .dialog-cancel`);
      const confirm = await buttonStates(app, `${d.box} .el-button--primary`);
      assertStates(cancel, `${d.action} Cancel`);
      assertStates(confirm, `${d.action} Confirm`);
      looks.push({ action: d.action, cancel: cancel.enabled.key, confirm: confirm.enabled.key });
      await (await app.browser.$(`${d.box} .dialog-cancel`)).click();
      await box.waitForDisplayed({ timeout: WAIT, reverse: true });
    }
    assert.equal(new Set(looks.map((l) => `${l.cancel}|${l.confirm}`)).size, 1, JSON.stringify(looks));
  });
  test('save: the bar is full before the dialog gives way to the result', async () => {
    await idle(app);
    await recordBars(app.browser, '.save-loading');
    const since = await linkMark(app);
    await (await app.browser.$('.top-bar .action-saveDevice')).click();
    await untilDevice(
      app,
      () => app.browser.execute(() => [...document.querySelectorAll('.el-message__content')].some((e) => e.textContent.includes('Save ok!'))),
      { timeout: WAIT, what: '"Save ok!"', since },
    );
    const seen = await recordedBars(app.browser, '.save-loading');
    assert.ok(seen.length > 0, 'the save showed no bar');
    assert.deepEqual(seen.at(-1), { ...seen.at(-1), value: 100, width: 100 }, JSON.stringify(seen));
  });

  test('format: the bar shows each answer of the device at once and ends full', async () => {
    await idle(app);
    await recordBars(app.browser, '.fdisk-progress');
    await (await app.browser.$('.top-bar .action-fdisk')).click();
    const since = await linkMark(app);
    await (await app.browser.$('.fdisk-confirm .fdisk-ok')).click();
    const result = await app.browser.$('.fdisk-result-message');
    await untilDevice(app, () => result.isDisplayed(), { timeout: WAIT, what: 'the format result', since });
    const outcome = await result.getText();
    if (outcome !== 'Format disk success') assert.fail(`the format ended with ${JSON.stringify(outcome)}\n${await report(app)}`);
    const seen = await recordedBars(app.browser, '.fdisk-progress');
    const values = [...new Set(seen.map((e) => e.value))];
    assert.deepEqual(values, [0, 40, 80, 100], JSON.stringify(seen));
    // Drawn in the same frame as the value arrives: no frame shows a bar
    // behind its value.
    for (const e of seen) assert.equal(e.width, e.value, JSON.stringify(seen));
    await (await app.browser.$('.fdisk-result-ok')).click();
    await uncovered(app);
  });
  for (const [width, height] of [[1366, 768], [640, 480]]) {
    test(`at ${width}×${height}: the operations in at most two rows, nothing past the right edge, wide tables scroll visibly`, async () => {
      await idle(app);
      await uncovered(app);
      await app.browser.setWindowSize(width, height);
      await waitFor(() => app.browser.execute((w) => window.innerWidth === w, width), { timeout: WAIT, what: `a ${width} pixel wide page` });
      const pages = await app.browser.execute(() =>
        [...document.querySelectorAll('.menu-bar .menu-entry')].map((e) => [...e.classList].find((c) => c.startsWith('menu-') && c !== 'menu-entry').slice(5)),
      );
      assert.ok(pages.includes('ai'), JSON.stringify(pages));
      for (const page of pages.filter((p) => p !== 'logs')) {
        await (await app.browser.$(`.menu-bar .menu-${page}`)).click();
        // Read once the page is shown and laid out (its tables measure
        // themselves after they appear), and no transition runs.
        const m = await steady(app, `the ${page} page laid out`, () => app.browser.execute((wanted) => {
          const active = document.querySelector('.menu-bar .menu-entry.active');
          if (!active?.classList.contains(`menu-${wanted}`)) return null;
          if (!document.getAnimations().every((x) => x.playState !== 'running' || x.effect?.getTiming().iterations === Infinity)) return null;
          const width = window.innerWidth;
          // An element counts where it is seen: inside a box that clips or
          // scrolls, only the box's own edge matters.
          const clipped = (el) => {
            for (let e = el.parentElement; e; e = e.parentElement) {
              const o = getComputedStyle(e).overflowX;
              if (o !== 'visible') return true;
            }
            return false;
          };
          const past = [];
          for (const root of document.querySelectorAll('.top-bar, .menu-bar, .page-area, .status-bar, .title-bar')) {
            for (const el of [root, ...root.querySelectorAll('*')]) {
              if (el.getClientRects().length === 0) continue;
              const r = el.getBoundingClientRect();
              if (r.width === 0 || r.right <= width + 0.5) continue;
              if (el !== root && clipped(el) && [...document.querySelectorAll('.page-area, .status-bar, .top-bar, .menu-bar')].some((c) => c.contains(el) && c !== el)) {
                // Inside one of the scrolling areas: its box must be within the window.
                continue;
              }
              past.push(`${el.tagName}.${String(el.className).slice(0, 50)} ${Math.round(r.right)}`);
            }
          }
          const rows = new Set([...document.querySelectorAll('.top-bar .top-bar-action')].map((b) => Math.round(b.getBoundingClientRect().top)));
          const tables = [...document.querySelectorAll('.page-area .el-table')].filter((t) => t.offsetParent !== null).map((t) => {
            const wrap = t.querySelector('.el-table__body-wrapper .el-scrollbar__wrap');
            const bar = t.querySelector('.el-table__body-wrapper .el-scrollbar__bar.is-horizontal');
            const thumb = bar?.querySelector('.el-scrollbar__thumb');
            const cs = bar && getComputedStyle(bar);
            return {
              wide: wrap ? wrap.scrollWidth > wrap.clientWidth + 1 : false,
              barShown: !!bar && cs.display !== 'none' && cs.visibility !== 'hidden' && Number(cs.opacity) > 0 && !!thumb && thumb.getBoundingClientRect().width > 0,
              right: Math.round(t.getBoundingClientRect().right),
            };
          });
          const boxes = ['.page-area', '.status-bar', '.top-bar', '.menu-bar'].map((s) => Math.round(document.querySelector(s)?.getBoundingClientRect().right ?? 0));
          return { width, past, rows: rows.size, tables, boxes, scrollWidth: document.documentElement.scrollWidth };
        }, page));
        const show = `${page}: ${JSON.stringify(m)}`;
        assert.deepEqual(m.past, [], show);
        assert.ok(m.rows <= 2, show);
        assert.ok(m.scrollWidth <= m.width, show);
        for (const r of m.boxes) assert.ok(r <= m.width, show);
        for (const t of m.tables) {
          assert.ok(t.right <= m.width, show);
          if (t.wide) assert.ok(t.barShown, `a wide table without a visible scroll bar: ${show}`);
        }
        if (page === 'ai' && width <= 640) assert.ok(m.tables.some((t) => t.wide), `the AI table fits at ${width}? ${show}`);
      }
    });
  }
});
