// The page's messages in the real application against a simulated KX7D2227:
// a long message that stays until closed (a parameter file's refusal, the
// save's refusal) leaves the left menu, the top bar's buttons and the first
// field free to be clicked, in a small and in a common window; while such
// messages are open, a new one still shows, the kept ones stay; and nothing
// on the page moves as messages open and close. One application session for
// the file.
import { describe, test, before, beforeEach, after } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { repo, requires } from '../lib/env.mjs';
import { App } from '../lib/app.mjs';
import { frames, recover, untilDevice, untilPage } from '../lib/link.mjs';
import { click, closeToasts, covers, stillMoves, toast, toastMatching, toasts, watchStill } from '../lib/screen.mjs';

const skip = requires('app', 'devsim', 'webdriver', 'display');

const WAIT = 30_000;
const DEVICE_WAIT = 60_000;
const FILE_REFUSED = /^Loaded the file, but the checks refused (\d+) of its values; mend them before saving: (.+)$/;
const SAVE_REFUSED = /^Validation failed: nothing was saved\. Mend the refused values first: (.+)$/;

let app;
let work;
let answers;
/** Parameter files: the device's values, and copies with values the checks refuse. */
const files = {};

before(async () => {
  if (skip) return;
  work = fs.mkdtempSync(path.join(os.tmpdir(), 'velantor-messages-'));
  answers = path.join(work, 'dialog-answers');
  fs.writeFileSync(answers, '');
  app = await App.start({
    config: { locale: 'en' },
    env: { VELANTOR_TEST_DIALOG_ANSWERS: answers },
    devsim: ['--profile', path.join(repo, 'tools/devsim/profiles/kx7d2227.json'), '--time-limit', '900'],
  });
  await app.ready();
});

after(async () => {
  await app?.close();
  if (work) fs.rmSync(work, { recursive: true, force: true });
});

/** Answers the next file dialog with `file`. */
function answer(file) {
  fs.writeFileSync(answers, JSON.stringify(file) + '\n');
}

/** A copy of the device's parameter file with the values of `edits` ({key: text}). */
function edited(name, edits) {
  let text = fs.readFileSync(files.device, 'utf8');
  for (const [key, value] of Object.entries(edits)) {
    const line = new RegExp(`^\\*${key}#[^*\\n]*\\*$`, 'm');
    assert.match(text, line, `the file holds ${key}`);
    text = text.replace(line, `*${key}#${value}*`);
  }
  const file = path.join(work, name);
  fs.writeFileSync(file, text);
  return file;
}

/** Loads a parameter file the checks refuse values of; gives the refusal's text. */
async function loadRefused(file, count) {
  answer(file);
  await click(app, '.top-bar .action-loadFile');
  const told = await untilPage(
    app,
    async () => (await toasts(app)).map((t) => FILE_REFUSED.exec(t)).find((m) => m && m[1] === String(count)),
    { timeout: WAIT, what: `the refusal of ${count} values of ${path.basename(file)}` },
  );
  return told[0];
}

/** "Save to device" with refused values in the forms: gives the refusal's text. */
async function saveRefused() {
  await click(app, '.top-bar .action-saveDevice');
  return (await toastMatching(app, SAVE_REFUSED))[0];
}

/** Waits until no transition runs, still so a few frames later. */
async function quiet(what) {
  let streak = 0;
  await untilPage(
    app,
    async () => {
      const still = await app.browser.execute(() =>
        document.getAnimations().every((x) => x.playState !== 'running' || x.effect?.getTiming().iterations === Infinity),
      );
      streak = still ? streak + 1 : 0;
      if (streak >= 3) return true;
      await frames(app, 4);
      return false;
    },
    { timeout: WAIT, every: 0, what },
  );
}

/** Messages whose box overlaps the box of an element of `selector`, as "message ↔ element". */
function overlaps(selector) {
  return app.browser.execute((sel) => {
    const out = [];
    const boxes = [...document.querySelectorAll(sel)].filter((e) => e.offsetParent !== null);
    for (const m of document.querySelectorAll('.el-message')) {
      // What can be seen of it: a message scrolled out of its area is clipped by it.
      const r = m.getBoundingClientRect();
      const clip = m.closest('.message-area')?.getBoundingClientRect() ?? r;
      const a = { left: Math.max(r.left, clip.left), right: Math.min(r.right, clip.right), top: Math.max(r.top, clip.top), bottom: Math.min(r.bottom, clip.bottom) };
      if (a.right <= a.left || a.bottom <= a.top) continue;
      for (const e of boxes) {
        const b = e.getBoundingClientRect();
        if (a.left < b.right - 0.5 && b.left < a.right - 0.5 && a.top < b.bottom - 0.5 && b.top < a.bottom - 0.5) {
          out.push(`${m.textContent.trim().slice(0, 40)} ↔ ${e.className.slice(0, 60)}`);
        }
      }
    }
    return out;
  }, selector);
}

describe('messages', { skip }, () => {
  before(async () => {
    await untilDevice(app, () => app.browser.execute(() => location.hash === '#/velantor/main'), { timeout: DEVICE_WAIT, what: 'the main view' });
    await toastMatching(app, /^Load ok!$/, { device: true });
    files.device = path.join(work, 'device.cfg');
    answer(files.device);
    await click(app, '.top-bar .action-saveFile');
    await toast(app, 'Save file success');
    await closeToasts(app);
    files.three = edited('three.cfg', { overspeed: '90.5,5', spkvol: 'abc', tcp1: 'evil.example.com,99999' });
    files.two = edited('two.cfg', { overspeed: '90.5,5', spkvol: 'abc' });
    files.one = edited('one.cfg', { spkvol: 'abc' });
  });

  beforeEach(async () => {
    await recover(app, { timeout: WAIT });
    await closeToasts(app);
    await untilPage(app, async () => (await toasts(app)).length === 0, { timeout: WAIT, what: 'no message left' });
  });

  test('with kept messages open, new ones still show and the kept ones stay', async () => {
    const firstFile = await loadRefused(files.three, 3);
    const save = await saveRefused();
    // The next file's refusal takes the place of the one before: a file's
    // message lives as long as its values.
    const secondFile = await loadRefused(files.two, 2);
    assert.deepEqual((await toasts(app)).sort(), [save, secondFile].sort());
    assert.notEqual(firstFile, secondFile);

    // A passing one.
    answer(path.join(work, 'saved.cfg'));
    await click(app, '.top-bar .action-saveFile');
    await toast(app, 'Save file success');
    assert.deepEqual((await toasts(app)).sort(), [save, secondFile, 'Save file success'].sort());
    // And the refusal of the next file while it is open: the save's refusal
    // stays until it is closed (or the next save).
    const next = await loadRefused(files.one, 1);
    const now = await toasts(app);
    assert.ok(now.includes(next), JSON.stringify(now));
    assert.ok(now.includes(save), JSON.stringify(now));
    assert.ok(!now.includes(secondFile), JSON.stringify(now));
  });

  for (const [width, height] of [[640, 480], [1180, 946]]) {
    test(`at ${width}×${height}, long kept messages leave the menu, the top bar and the first field free`, async () => {
      await loadRefused(files.three, 3);
      await saveRefused();
      await app.browser.setWindowSize(width, height);
      await untilPage(app, () => app.browser.execute((w) => window.innerWidth === w, width), { timeout: WAIT, what: `a ${width} pixel wide page` });
      await click(app, '.menu-bar .menu-param');
      await untilPage(app, () => app.browser.execute(() => !!document.querySelector('.page-area .param-form-item')?.offsetParent), {
        timeout: WAIT,
        what: 'the fields of Basic Settings',
      });
      await quiet('the page laid out');
      const shown = await toasts(app);
      assert.equal(shown.filter((t) => FILE_REFUSED.test(t) || SAVE_REFUSED.test(t)).length, 2, JSON.stringify(shown));

      for (const part of ['.menu-bar .menu-entry', '.top-bar .top-bar-action', '.top-bar .link-state-text']) {
        const over = await covers(app, part);
        assert.ok(over.length > 0 && over.every((c) => c === ''), `${part} covered by ${over.filter(Boolean).join('; ')}`);
      }
      // The newest message, the save's refusal, begins in view, on top (the
      // rest of it and older ones are a scroll away in the message area).
      const newest = await app.browser.execute(() => {
        const m = [...document.querySelectorAll('.el-message')].find((e) => e.textContent.includes('nothing was saved'));
        const r = m.querySelector('.el-message__content').getBoundingClientRect();
        const top = document.elementFromPoint(r.x + r.width / 2, r.y + 4);
        const area = m.closest('.message-area');
        if (!top || !m.contains(top)) return `under ${top?.className}`;
        return area.firstElementChild === m && area.scrollHeight >= m.offsetTop + m.offsetHeight ? '' : 'not first';
      });
      assert.equal(newest, '', 'the newest message is out of view');
      const first = await covers(app, '.page-area .param-form-item');
      assert.ok(first.length > 0 && first[0] === '', `the first field covered by ${first[0]}`);
      assert.deepEqual(await overlaps('.menu-bar, .top-bar, .page-area .param-form-item'), []);

      // The menu works with the messages open, and they stay.
      await click(app, '.menu-bar .menu-info');
      await untilPage(app, () => app.browser.execute(() => !!document.querySelector('.menu-bar .menu-info.active')), {
        timeout: WAIT,
        what: 'the information page chosen',
      });
      assert.deepEqual(await toasts(app), shown);
    });
  }

  // At the smallest size, the common one and a large one: the menu, the top
  // bar's buttons, the first field and the first cell of a table stand still
  // while a kept message opens, a passing one opens and closes by itself,
  // and the kept one is closed.
  for (const [width, height, page] of [[640, 480, 'ai'], [1180, 946, 'param'], [1920, 1080, 'ai']]) {
    test(`at ${width}×${height}, nothing on the ${page} page moves as messages open and close`, async () => {
      await app.browser.setWindowSize(width, height);
      await untilPage(app, () => app.browser.execute((w, h) => window.innerWidth === w && window.innerHeight === h, width, height), {
        timeout: WAIT,
        what: `a ${width}×${height} page`,
      });
      await click(app, `.menu-bar .menu-${page}`);
      await untilPage(app, () => app.browser.execute(() => !!document.querySelector('.page-area .param-form-item')?.offsetParent), {
        timeout: WAIT,
        what: 'the fields of the page',
      });
      await quiet('the page laid out');
      const watched = await watchStill(app, [
        { selector: '.menu-bar .menu-entry' },
        { selector: '.top-bar .top-bar-action' },
        { selector: '.page-area .param-form-item', first: true },
        { selector: '.page-area .param-cell', first: true },
      ]);
      assert.ok(watched.some((w) => w.startsWith('.page-area .param-form-item')), watched.join(', '));
      if (page === 'ai') assert.ok(watched.some((w) => w.startsWith('.page-area .param-cell')), watched.join(', '));

      await loadRefused(files.one, 1);
      answer(path.join(work, 'saved.cfg'));
      await click(app, '.top-bar .action-saveFile');
      await toast(app, 'Save file success');
      await untilPage(app, async () => !(await toasts(app)).includes('Save file success'), { timeout: WAIT, what: 'the passing message gone' });
      await closeToasts(app);
      await untilPage(app, () => app.browser.execute(() => document.querySelectorAll('.el-message').length === 0), {
        timeout: WAIT,
        what: 'every message gone',
      });
      await frames(app, 4);
      assert.deepEqual(await stillMoves(app), []);
    });
  }
});
