// What users see in the real application against a simulated device: Chinese
// text drawn with real glyphs; readable texts (contrast of at least 4.5:1)
// on buttons in each state, the menu and the dialogs, a disabled button paler
// than an enabled one.
import { describe, test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { requires, waitFor } from '../lib/env.mjs';
import { App } from '../lib/app.mjs';

const skip = requires('app', 'devsim', 'webdriver', 'display');
const WAIT = 60_000;

const DEVICE_TYPE = '行车记录仪';
const PROFILE = {
  shake: { a: 'V2', b: '860000000000077', c: DEVICE_TYPE, d: '2.0', e: 'KX7R2227', f: '0', g: 'ON' },
  groups: {
    system: { paramver: 'KX7R_P1', swver: 'KX7R_V2.1.0', hwver: 'HW3', runt: '360' },
    param: { devid: '100000077', plate: '粤B12345' },
  },
};

/** Waits until no operation runs (the top bar's buttons are enabled). */
function idle(app) {
  return waitFor(
    () => app.browser.execute(() => document.querySelector('#app').__vue_app__.config.globalProperties.$pinia._s.get('deviceData')?.loading === false),
    { timeout: WAIT, what: 'the end of the running operation' },
  );
}

function shown(app, selector) {
  return app.browser.execute((s) => [...document.querySelectorAll(s)].some((e) => e.offsetParent !== null), selector);
}


/**
 * In the page: the contrast of every shown text under `root` (a selector or
 * an element) against what is drawn behind it, and helpers for colours.
 * Installs window.__look once.
 */
function installLook(app) {
  return app.browser.execute(() => {
    if (window.__look) return;
    const ctx = document.createElement('canvas').getContext('2d');
    const rgba = (css) => {
      if (!css || css === 'transparent') return [0, 0, 0, 0];
      const m = /rgba?\(([^)]+)\)/.exec(css);
      if (m) {
        const p = m[1].split(/[ ,/]+/).filter(Boolean).map(Number);
        return [p[0], p[1], p[2], p.length > 3 ? p[3] : 1];
      }
      ctx.fillStyle = '#000';
      ctx.fillStyle = css.trim();
      const f = ctx.fillStyle;
      if (f.startsWith('#')) return [1, 3, 5].map((i) => parseInt(f.slice(i, i + 2), 16)).concat(1);
      return rgba(f);
    };
    const over = (top, under) => {
      const a = top[3];
      return [0, 1, 2].map((i) => top[i] * a + under[i] * (1 - a)).concat(1);
    };
    const lum = (c) => {
      const [r, g, b] = c.slice(0, 3).map((v) => {
        const s = v / 255;
        return s <= 0.03928 ? s / 12.92 : ((s + 0.055) / 1.055) ** 2.4;
      });
      return 0.2126 * r + 0.7152 * g + 0.0722 * b;
    };
    const contrast = (a, b) => {
      const [hi, lo] = [lum(a), lum(b)].sort((x, y) => y - x);
      return (hi + 0.05) / (lo + 0.05);
    };
    // What is drawn behind an element: its own and its ancestors'
    // backgrounds, down to the first opaque one (white below everything).
    const background = (el) => {
      const layers = [];
      for (let e = el; e && e.nodeType === 1; e = e.parentElement) {
        const c = rgba(getComputedStyle(e).backgroundColor);
        if (c[3] > 0) layers.push(c);
        if (c[3] >= 1) break;
      }
      return layers.reverse().reduce((under, top) => over(top, under), [255, 255, 255, 1]);
    };
    const opacity = (el) => {
      let o = 1;
      for (let e = el; e && e.nodeType === 1; e = e.parentElement) o *= Number(getComputedStyle(e).opacity);
      return o;
    };
    const texts = (root) => {
      const base = typeof root === 'string' ? document.querySelector(root) : root;
      if (!base) return [];
      const out = [];
      for (const el of [base, ...base.querySelectorAll('*')]) {
        const own = [...el.childNodes].filter((n) => n.nodeType === 3).map((n) => n.textContent.trim()).join(' ').trim();
        if (!own || el.getClientRects().length === 0 || getComputedStyle(el).visibility === 'hidden') continue;
        const bg = background(el);
        const fg = rgba(getComputedStyle(el).color);
        const text = over([fg[0], fg[1], fg[2], fg[3] * opacity(el)], bg);
        out.push({
          text: own.slice(0, 40),
          where: el.className?.toString?.().slice(0, 60) ?? '',
          colour: text.slice(0, 3).join(','),
          background: bg.slice(0, 3).join(','),
          ratio: Math.round(contrast(text, bg) * 100) / 100,
        });
      }
      return out;
    };
    window.__look = { rgba, contrast, background, texts };
  });
}

/** Texts under `root` whose contrast is below 4.5:1. */
async function unreadable(app, root) {
  await installLook(app);
  const all = await app.browser.execute((r) => window.__look.texts(r), root);
  assert.ok(all.length > 0, `no text under ${root}`);
  return all.filter((t) => t.ratio < 4.5);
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
    app = await App.start({ config: { locale: 'en' }, devsim: { profile: PROFILE, args: ['--time-limit', '600'] } });
    await app.ready();
    await waitFor(() => shown(app, '.top-bar .link-state-text'), { timeout: WAIT, what: 'the main view' });
    await idle(app);
  });

  after(() => app?.close());

  test('a Chinese device type is drawn with real glyphs, not with boxes for a missing font', async () => {
    await waitFor(() => app.browser.execute(() => document.querySelector('.device-name')?.textContent.trim()), {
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
    await waitFor(async () => (await drawn('.top-bar .action-saveFile')).bg === states.hover.key, { timeout: 5000, what: 'the hovered colour' });
    await (await app.browser.$('.menu-bar')).moveTo();
    await app.browser.execute(() => {
      document.querySelector('#app').__vue_app__.config.globalProperties.$pinia._s.get('deviceData').loading = true;
    });
    try {
      await waitFor(async () => (await drawn('.top-bar .action-saveFile')).bg === states.disabled.key, { timeout: 5000, what: 'the disabled colour' });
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
      await new Promise((r) => setTimeout(r, 400)); // the opening transition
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
});
