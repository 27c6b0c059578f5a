// Readability of what the application's page shows: the contrast of every
// shown text against what is drawn behind it.
//
//   assert.deepEqual(await unreadable(app, '.top-bar'), []);   // texts below 4.5:1
//
// installLook puts window.__look {rgba, contrast, background, texts} in the page.
import assert from 'node:assert/strict';

/**
 * In the page: the contrast of every shown text under `root` (a selector or
 * an element) against what is drawn behind it, and helpers for colours.
 * Installs window.__look once.
 */
export function installLook(app) {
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
export async function unreadable(app, root) {
  await installLook(app);
  const all = await app.browser.execute((r) => window.__look.texts(r), root);
  assert.ok(all.length > 0, `no text under ${root}`);
  return all.filter((t) => t.ratio < 4.5);
}

