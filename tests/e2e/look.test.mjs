// What users see in the real application against a simulated device: Chinese
// text drawn with real glyphs.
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

function shown(app, selector) {
  return app.browser.execute((s) => [...document.querySelectorAll(s)].some((e) => e.offsetParent !== null), selector);
}

describe('what users see', { skip }, () => {
  let app;

  before(async () => {
    app = await App.start({ config: { locale: 'en' }, devsim: { profile: PROFILE, args: ['--time-limit', '600'] } });
    await app.ready();
    await waitFor(() => shown(app, '.top-bar .link-state-text'), { timeout: WAIT, what: 'the main view' });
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
});
