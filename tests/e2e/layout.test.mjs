// Where things stand on the screen, in the real application against simulated
// devices plugged in turn on one port (bench.mjs): the top bar and the menu
// stay where they are while the device is unplugged, searched for, found
// again (the password dialog), logged in to and read, and whichever language
// the page speaks, at every window size; and every value of every form page
// can be read in full where it is set (no field, list or cell narrower than
// its text), on models that together hold every kind of field and widget, in
// the smallest window and a large one. One application session for the file.
// lane seconds: 45
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { requires } from '../lib/env.mjs';
import { Bench } from '../lib/bench.mjs';
import { Devsim } from '../lib/devsim.mjs';
import { frames, storeState, untilDevice, untilPage } from '../lib/link.mjs';
import { closeToasts, stillMoves, typePassword, watchStill } from '../lib/screen.mjs';
import { profileOf } from '../lib/savedModels.mjs';

const skip = requires('app', 'devsim', 'webdriver', 'display');
const WAIT = 30_000;
const DEVICE_WAIT = 60_000;
const PASSWORD = '246810';

const SIZES = [[640, 480], [1024, 768], [1280, 800], [1920, 1080]];
const LANGUAGES = {
  en: { menu: 'Device Info', link: ['Connect', 'Disconnect'] },
  'zh-cn': { menu: '设备信息', link: ['已连接', '未连接'] },
};

let bench;
let app;

before(async () => {
  if (skip) return;
  bench = await Bench.start('layout');
  app = bench.app;
});

after(async () => {
  await bench?.close();
});

/** A KL7P2229: AV panes showing channels 3, 1 and 2 of four, the fourth pane unset. */
function kl7p() {
  const profile = profileOf('KL7P2229');
  Object.assign(profile.groups.video, { chnnum: '4,8', avshow: '3+1+2+' });
  return profile;
}

/** Resizes the window; gives once the page has its size. */
async function resize(width, height) {
  await app.browser.setWindowSize(width, height);
  await untilPage(app, () => app.browser.execute((w, h) => window.innerWidth === w && window.innerHeight === h, width, height), {
    timeout: WAIT,
    what: `a ${width}×${height} page`,
  });
}

/**
 * Switches the page's language (there is no control for it on the page: the
 * settings choose it) and waits until the menu and the link state speak it.
 */
async function speak(locale) {
  const { menu, link } = LANGUAGES[locale];
  await untilPage(
    app,
    () =>
      app.browser.execute(
        (locale, menu, link) => {
          const config = document.querySelector('#app')?.__vue_app__?.config.globalProperties.$pinia?._s.get('config');
          if (config && config.locale !== locale) config.changeLocale(locale);
          return (
            document.querySelector('.menu-bar .menu-info')?.textContent.trim() === menu &&
            link.includes(document.querySelector('.top-bar .link-state-text')?.textContent.trim())
          );
        },
        locale,
        menu,
        link,
      ),
    { timeout: WAIT, what: `the page in ${locale}` },
  );
}

/**
 * The boxes of the top bar, its buttons and link state and of the menu's
 * entries, by name; of the link state's text only where it begins (its width
 * is the text's).
 */
function boxes() {
  return app.browser.execute(() => {
    const out = {};
    const box = (e, whole = true) => {
      const r = e.getBoundingClientRect();
      return (whole ? [r.left, r.top, r.width, r.height] : [r.left, r.top]).map((v) => Math.round(v * 10) / 10).join(',');
    };
    const one = (selector, name, whole) => {
      const e = document.querySelector(selector);
      if (e) out[name] = box(e, whole);
    };
    one('.top-bar', 'the top bar');
    one('.menu-bar', 'the menu');
    one('.top-bar .link-state', 'the link state');
    one('.top-bar .link-state-text', 'the link state\'s text', false);
    // Buttons and entries by the action or page they stand for.
    const id = (e) => [...e.classList].find((c) => /^(action|menu)-/.test(c) && c !== 'menu-entry');
    for (const e of document.querySelectorAll('.top-bar .top-bar-action, .menu-bar .menu-entry')) out[id(e)] = box(e);
    return out;
  });
}

/** The boxes once they stand still: alike in two looks a few frames apart. */
async function settledBoxes(what) {
  let last = null;
  return untilPage(
    app,
    async () => {
      const now = await boxes();
      if (last && JSON.stringify(now) === JSON.stringify(last)) return now;
      last = now;
      await frames(app, 3);
      return null;
    },
    { timeout: WAIT, every: 0, what: `${what}: the top bar and the menu laid out` },
  );
}

/** The boxes at every size in every language: {"<width>×<height> <locale>": boxes}. */
async function everyLayout(state) {
  const out = {};
  for (const locale of Object.keys(LANGUAGES)) {
    await speak(locale);
    for (const [w, h] of SIZES) {
      await resize(w, h);
      out[`${w}×${h} ${locale}`] = await settledBoxes(`${state}, ${w}×${h} ${locale}`);
    }
  }
  return out;
}

/** What stands elsewhere than in `base` (the English layout of the same size, connected), one line each. */
function moved(base, now, state) {
  const out = [];
  for (const [where, shown] of Object.entries(now)) {
    const size = where.split(' ')[0];
    const ref = base[`${size} en`];
    for (const name of new Set([...Object.keys(ref), ...Object.keys(shown)])) {
      if (ref[name] !== shown[name]) out.push(`${state}, ${where}: ${name} at ${shown[name]}, connected in English at ${ref[name]}`);
    }
  }
  return out;
}

/** Types the password into the form's input and presses Enter. */
async function logIn(form) {
  await typePassword(app, form, PASSWORD);
  await app.browser.keys('Enter');
}

/**
 * Waits for the device's parameters read after the `since`th frame it
 * received (a login's full load), and the main view shown, connected.
 */
async function loaded(sim, since, what) {
  await untilDevice(
    app,
    async () => {
      if (!sim.transcript().slice(since).some((t) => t.frame.includes('getinfo#param'))) return false;
      const s = await storeState(app);
      return s.route === '/velantor/main' && s.status === 'connected' && !s.loading;
    },
    { timeout: DEVICE_WAIT, what },
  );
}

/** Watches the top bar and the menu at 1024×768 in English while `fn` runs; gives what moved. */
async function watched(fn) {
  await speak('en');
  await resize(1024, 768);
  await settledBoxes('before watching');
  await watchStill(app, [{ selector: '.top-bar' }, { selector: '.top-bar .top-bar-action' }, { selector: '.top-bar .link-state' }, { selector: '.menu-bar .menu-entry' }]);
  await fn();
  await frames(app, 4);
  return stillMoves(app);
}

test('the top bar and the menu stand still across unplug, search, login and load, at every size, in English and Chinese', { skip }, async () => {
  // A device that asks for its password, plugged in by hand.
  const profile = kl7p();
  Object.assign(profile.shake, { f: '1' });
  profile.password = PASSWORD;
  bench.sim = await Devsim.start(['--control', '--link', bench.link, '--time-limit', '900'], { profile });
  const sim = bench.sim;
  await untilDevice(app, async () => (await storeState(app)).route === '/velantor/login', { timeout: DEVICE_WAIT, what: 'the password page' });
  await logIn('.login-view');
  await loaded(sim, 0, 'the KL7P2229 read');
  await closeToasts(app);

  const base = await everyLayout('connected');
  const seen = [];

  // Unplugged: "Disconnect", and the search runs behind the main view.
  seen.push(
    ...(await watched(async () => {
      await sim.control('unplug');
      await untilPage(app, async () => (await storeState(app)).status.startsWith('search'), { timeout: WAIT, what: 'the search after the unplug' });
    })),
  );
  seen.push(...moved(base, await everyLayout('searching'), 'searching'));

  // Plugged again: the password dialog over the main view.
  const dialog = () => app.browser.execute(() => !!document.querySelector('.login-dialog input')?.offsetParent);
  seen.push(
    ...(await watched(async () => {
      await sim.control('plug');
      await untilPage(app, dialog, { timeout: DEVICE_WAIT, what: 'the password dialog' });
    })),
  );
  seen.push(...moved(base, await everyLayout('the password dialog'), 'the password dialog'));

  // Logged in: the values read again.
  seen.push(
    ...(await watched(async () => {
      const since = sim.transcript().length;
      await logIn('.login-dialog');
      await loaded(sim, since, 'the KL7P2229 read again');
    })),
  );
  await closeToasts(app);
  seen.push(...moved(base, await everyLayout('connected again'), 'connected again'));
  assert.deepEqual(seen, []);
});

/**
 * Values on the page shown that cannot be read in full, one line each (`cut`):
 * an input's text wider than its box, a list's choice or a table cell's text
 * cut by its box, or a value cut off by a box around it that does not scroll
 * (one that scrolls, a wide table's, brings it into view); and how many
 * values it looked at (`read`).
 */
function cutValues() {
  return app.browser.execute(() => {
    const area = document.querySelector('.page-area');
    const out = [];
    const measure = document.createElement('canvas').getContext('2d');
    const shown = (e) => e.getClientRects().length > 0 && getComputedStyle(e).visibility !== 'hidden';
    const overflow = (e) => getComputedStyle(e).overflowX;
    const where = (e) => e.closest('[data-value-key]')?.dataset.valueKey ?? (e.closest('.el-table__row') ? 'a table cell' : e.className);
    const text = (e) => (e.matches('input, textarea') ? e.value : e.textContent.trim());
    const values = [];
    for (const e of area.querySelectorAll('input, textarea')) {
      if (!shown(e) || ['checkbox', 'radio', 'hidden'].includes(e.type) || e.value === '') continue;
      const s = getComputedStyle(e);
      measure.font = s.font;
      const width = measure.measureText(e.value).width;
      const room = e.clientWidth - parseFloat(s.paddingLeft) - parseFloat(s.paddingRight);
      if (width > room + 0.5) out.push(`${where(e)}: "${e.value}" ${Math.ceil(width)} px wide in a box of ${room}`);
      values.push(e);
    }
    // Texts in boxes that hide what passes their edges: a list's choice, a
    // table's cell, a part of a field (not a table's heading, not a list's
    // choices while they are closed).
    for (const e of area.querySelectorAll('[data-value-key] *, .el-table__body .cell')) {
      if (e.matches('input, textarea') || e.closest('.el-popper, .el-table__header-wrapper') || !shown(e) || !e.textContent.trim()) continue;
      if (!['hidden', 'clip'].includes(overflow(e))) continue;
      if (e.scrollWidth > e.clientWidth + 1) out.push(`${where(e)}: "${text(e)}" ${e.scrollWidth} px wide in a box of ${e.clientWidth}`);
      values.push(e);
    }
    for (const e of values) {
      let r = e.getBoundingClientRect();
      for (let a = e.parentElement; a && a !== area; a = a.parentElement) {
        const o = overflow(a);
        const b = a.getBoundingClientRect();
        if (o === 'auto' || o === 'scroll') r = b;
        else if ((o === 'hidden' || o === 'clip') && (r.left < b.left - 1 || r.right > b.right + 1)) {
          out.push(`${where(e)}: "${text(e)}" cut off by ${a.className}`);
          break;
        }
      }
    }
    return { cut: [...new Set(out)], read: values.length };
  });
}

const PAGES = ['param', 'alarm', 'ai', 'video', 'camera'];
// Together they hold every kind of field and widget the forms use: the AV
// panes, the AI alarm table, the video channel table (KL7P2229), the camera
// channels and the AI table of the KX7D2227 (the KX7N2229's is the same table),
// the alarm clock, the alarm modes, the time picker and the list (KZ7B2227),
// the date picker (KY7K2227); text, number, switch, buttons, time zone in all.
const READ_MODELS = [
  ['KL7P2229', kl7p],
  ['KX7D2227', () => Bench.profile('kx7d2227.json')],
  ['KZ7B2227', () => Bench.profile('kz7b2227.json')],
  ['KY7K2227', () => Bench.profile('ky7k2227.json')],
];

/** Waits until the page's fields and cells stand still: the same boxes in two looks a few frames apart. */
async function fieldsStill(what) {
  let last = null;
  await untilPage(
    app,
    async () => {
      const now = await app.browser.execute(() =>
        [...document.querySelectorAll('.page-area [data-value-key]')].map((e) => {
          const r = e.getBoundingClientRect();
          return [r.left, r.top, r.width, r.height].map(Math.round).join(',');
        }).join(' '),
      );
      if (now === last) return true;
      last = now;
      await frames(app, 3);
      return false;
    },
    { timeout: WAIT, every: 0, what: `${what}: the fields laid out` },
  );
}

test('every value on every form page reads in full, at 640×480 and 1920×1080', { skip }, async (t) => {
  const cut = [];
  // What was read of each model: a check that found no page, or no value,
  // would pass having checked nothing.
  const unread = [];
  let sizes = [[640, 480], [1920, 1080]];
  for (const [code, profile] of READ_MODELS) {
    const s = await storeState(app);
    if (s.model !== code || s.status !== 'connected') await bench.plug(profile());
    await speak('en');
    await closeToasts(app);
    const entries = await app.browser.execute(() => [...document.querySelectorAll('.menu-bar .menu-entry')].map((e) => e.className));
    const pages = entries.flatMap((c) => PAGES.filter((p) => c.split(' ').includes(`menu-${p}`)));
    let values = 0;
    for (const page of pages) {
      // Each page at both sizes, the second by resizing the window: the
      // size it ends at is the one the next page begins at.
      for (const [i, [w, h]] of sizes.entries()) {
        await resize(w, h);
        if (i === 0) await bench.settledPage(page);
        else await fieldsStill(`${code}, ${page}, ${w}×${h}`);
        const seen = await cutValues();
        values += seen.read;
        for (const line of seen.cut) cut.push(`${code} at ${w}×${h}, ${page}: ${line}`);
      }
      sizes = sizes.reverse();
    }
    t.diagnostic(`${code}: ${values} values read on ${pages.join(', ') || 'no page'}`);
    if (pages.length === 0) unread.push(`${code}: no form page in the menu, whose entries are ${JSON.stringify(entries)}`);
    else if (values === 0) unread.push(`${code}: no value read on ${pages.join(', ')}`);
  }
  assert.deepEqual(unread, [], `the check read nothing of a model:\n${unread.join('\n')}`);
  assert.deepEqual(cut, []);
});
