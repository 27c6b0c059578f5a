// The page's messages in the real application against a simulated KX7D2227:
// a long message that stays until closed (a parameter file's refusal, the
// save's refusal) leaves the left menu, the top bar's buttons and the first
// field free to be clicked, in a small and in a common window; while such
// messages are open, a new one still shows, the kept ones stay, and each
// passing one shows for its time, however many come; a hand aimed at one
// message never closes another that came in the meantime, a reader scrolled
// down to older ones keeps their place, and a new one shows at its place at
// once; and nothing on the page moves as messages open and close. One
// application session for the file.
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
/** The time a passing message shows, unless its caller says otherwise. */
const PASSING_MS = 3000;
/**
 * How soon after a message came a hand that had aimed at what was there
 * before may still press: sooner, the press must not land on the new one.
 */
const HAND_MS = 500;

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

/**
 * Starts recording in the page what becomes of each message shown from now
 * on: when it came, how long any of it was in view (not scrolled or pushed
 * out of its area), when it went, and where its close mark stood as it came
 * and in its first frames; and every pointer press, when and where.
 * `messageRecord` gives the record.
 */
function recordMessages() {
  return app.browser.execute(() => {
    window.__messages?.stop();
    const seen = new Map();
    const presses = [];
    const mark = (el) => {
      const r = el.querySelector('.el-message__closeBtn')?.getBoundingClientRect();
      return r ? [r.left, r.top, r.width, r.height].map((v) => Math.round(v * 10) / 10).join(',') : '';
    };
    const inView = new IntersectionObserver(
      (records) => {
        for (const r of records) {
          const m = seen.get(r.target);
          if (!m) continue;
          const shows = r.intersectionRatio > 0;
          if (shows && m.from === null) m.from = r.time;
          if (!shows && m.from !== null) {
            m.inView += r.time - m.from;
            m.from = null;
          }
        }
      },
      { threshold: [0, 0.25, 0.5, 0.75, 1] },
    );
    const look = () => {
      for (const el of document.querySelectorAll('.el-message')) {
        if (seen.has(el) || /-leave-/.test(el.className) || el.style.display === 'none') continue;
        const text = el.querySelector('.el-message__content')?.textContent.trim() ?? '';
        seen.set(el, { text, came: performance.now(), from: null, inView: 0, gone: null, marks: [mark(el)] });
        inView.observe(el);
      }
      for (const [el, m] of seen) if (m.gone === null && (!el.isConnected || el.style.display === 'none')) m.gone = performance.now();
    };
    look();
    for (const m of seen.values()) m.before = true;
    const changes = new MutationObserver(look);
    changes.observe(document.body, { childList: true, subtree: true, attributes: true, attributeFilter: ['style'] });
    let running = true;
    const frame = () => {
      if (!running) return;
      for (const [el, m] of seen) if (m.gone === null && m.marks.length < 12) m.marks.push(mark(el));
      requestAnimationFrame(frame);
    };
    requestAnimationFrame(frame);
    const press = (e) => presses.push({ t: performance.now(), x: e.clientX, y: e.clientY });
    document.addEventListener('pointerdown', press, true);
    window.__messages = {
      stop: () => {
        running = false;
        changes.disconnect();
        inView.disconnect();
        document.removeEventListener('pointerdown', press, true);
      },
      report: () => {
        const now = performance.now();
        return {
          presses,
          messages: [...seen.values()].map((m) => ({
            text: m.text,
            before: !!m.before,
            came: m.came,
            gone: m.gone,
            inView: Math.round(m.inView + (m.from === null ? 0 : now - m.from)),
            marks: m.marks,
          })),
        };
      },
    };
  });
}

/** What recordMessages recorded so far. */
function messageRecord() {
  return app.browser.execute(() => window.__messages.report());
}

/** The centre of the close mark of the first message in the area on screen. */
function firstCloseMark() {
  return app.browser.execute(() => {
    const r = document.querySelector('.message-area.is-shown > .el-message .el-message__closeBtn').getBoundingClientRect();
    return { x: Math.round(r.left + r.width / 2), y: Math.round(r.top + r.height / 2) };
  });
}

/** A hand's press and release at a point of the window. */
function pressAt({ x, y }) {
  return app.browser.action('pointer', { parameters: { pointerType: 'mouse' } }).move({ x, y, duration: 0, origin: 'viewport' }).down({ button: 0 }).up({ button: 0 }).perform();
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
    const device = fs.readFileSync(files.device, 'utf8');
    assert.match(device, /^paramver:.*$/m);
    files.otherVersion = path.join(work, 'other-version.cfg');
    fs.writeFileSync(files.otherVersion, device.replace(/^paramver:.*$/m, 'paramver:0.0.0-other'));
  });

  beforeEach(async () => {
    await app.browser.execute(() => window.__messages?.stop());
    await recover(app, { timeout: WAIT });
    await closeToasts(app);
    await untilPage(app, async () => (await toasts(app)).length === 0, { timeout: WAIT, what: 'no message left' });
  });

  test('with kept messages open, new ones still show and the kept ones stay', async () => {
    const firstFile = await loadRefused(files.three, 3);
    const firstSave = await saveRefused();
    // The next file's refusal takes the place of the one before, and the
    // save's refusal goes: a message about values lives as long as the forms
    // hold them.
    const secondFile = await loadRefused(files.two, 2);
    await untilPage(app, async () => (await toasts(app)).length === 1, { timeout: WAIT, what: 'the refusals of the values before gone' });
    assert.deepEqual(await toasts(app), [secondFile]);
    assert.notEqual(firstFile, secondFile);
    const save = await saveRefused();
    assert.notEqual(firstSave, save);

    // A passing one.
    answer(path.join(work, 'saved.cfg'));
    await click(app, '.top-bar .action-saveFile');
    await toast(app, 'Save file success');
    assert.deepEqual((await toasts(app)).sort(), [save, secondFile, 'Save file success'].sort());
    // And the refusal of the next file while they are open: it takes the
    // place of both refusals of the values before.
    const next = await loadRefused(files.one, 1);
    await untilPage(app, async () => !(await toasts(app)).some((t) => t === save || t === secondFile), {
      timeout: WAIT,
      what: 'the refusals of the values before gone',
    });
    assert.ok((await toasts(app)).includes(next), JSON.stringify(await toasts(app)));
  });

  test('in a burst with kept messages open, every passing message shows for its time', async () => {
    await loadRefused(files.three, 3);
    const save = await saveRefused();
    await recordMessages();
    // One after another, each as soon as the one before has answered.
    answer(files.otherVersion);
    await click(app, '.top-bar .action-loadFile');
    await toast(app, 'Param version not matched');
    answer(path.join(work, 'saved.cfg'));
    await click(app, '.top-bar .action-saveFile');
    await toast(app, 'Save file success');
    await click(app, '.top-bar .action-loadDevice');
    await toast(app, 'Load ok!', { device: true });
    const passing = ['Param version not matched', 'Save file success', 'Load ok!'];
    // The newest on top.
    const shown = await toasts(app);
    assert.deepEqual(shown.slice(0, 3), [...passing].reverse(), JSON.stringify(shown));

    // Gone from the page, not only fading out (which `toasts` already leaves out).
    const gone = async () => {
      const { messages } = await messageRecord();
      return passing.every((text) => messages.some((m) => m.text === text && m.gone !== null)) && messages;
    };
    const messages = await untilPage(app, gone, { timeout: WAIT, what: 'the passing messages gone' });
    for (const text of passing) {
      const m = messages.find((r) => r.text === text);
      assert.ok(m && m.gone !== null, `${text}: ${JSON.stringify(m)}`);
      assert.ok(m.inView >= PASSING_MS, `"${text}" was in view for ${m.inView} ms of its ${PASSING_MS}`);
    }
    // The refusals went with the values they named, which the load replaced.
    assert.ok(!(await toasts(app)).includes(save), JSON.stringify(await toasts(app)));
  });

  test('a press aimed at a message never lands on one that came in the meantime; a new one shows at its place at once', async () => {
    await loadRefused(files.one, 1);
    // The hand goes to the file's message's close mark just after clicking
    // Save to device, whose refusal comes and takes that place. A press that
    // comes too late to tell (the machine being slow) is tried again.
    const tries = [];
    for (let attempt = 0; attempt < 4 && !tries.some((t) => t.soon); attempt++) {
      const spot = await firstCloseMark();
      await recordMessages();
      await click(app, '.top-bar .action-saveDevice');
      const came = await untilPage(
        app,
        async () => (await messageRecord()).messages.find((m) => !m.before && SAVE_REFUSED.test(m.text)),
        { timeout: WAIT, every: 0, what: "the save's refusal" },
      );
      await pressAt(spot);
      const pressed = await untilPage(app, async () => (await messageRecord()).presses.find((p) => p.x === spot.x && p.y === spot.y), {
        timeout: WAIT,
        what: 'the press',
      });
      const delay = Math.round(pressed.t - came.came);
      await frames(app, 4);
      const open = await toasts(app);
      tries.push({ delay, soon: delay >= 0 && delay < HAND_MS, open });
      if (delay < 0 || delay >= HAND_MS) continue;
      // Neither closed: not the file's message the hand aimed at (it is no
      // longer there), nor the refusal that came, unread.
      assert.equal(open.filter((t) => FILE_REFUSED.test(t) || SAVE_REFUSED.test(t)).length, 2, JSON.stringify(tries));
      // The refusal stood at its place from the moment it showed, through
      // its first frames.
      const refusal = await untilPage(
        app,
        async () => (await messageRecord()).messages.find((m) => !m.before && SAVE_REFUSED.test(m.text) && m.marks.length >= 12),
        { timeout: WAIT, what: "the refusal's first frames" },
      );
      assert.ok(refusal.marks.every((b) => b === refusal.marks[0]), JSON.stringify(refusal.marks));
    }
    assert.ok(tries.some((t) => t.soon), `no press came within ${HAND_MS} ms of the refusal: ${JSON.stringify(tries)}`);

    // Once it has stood still for a moment, the refusal's own close mark closes it.
    await click(app, '.message-area.is-shown .save-report .el-message__closeBtn');
    await untilPage(app, async () => !(await toasts(app)).some((t) => SAVE_REFUSED.test(t)), { timeout: WAIT, what: 'the refusal closed' });
    assert.ok((await toasts(app)).some((t) => FILE_REFUSED.test(t)));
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
      // rest of it and older ones are a scroll away in the message area),
      // once it stands where the new size put it (until then a press goes
      // through it).
      const newest = () =>
        app.browser.execute(() => {
          const m = [...document.querySelectorAll('.el-message')].find((e) => e.textContent.includes('nothing was saved'));
          const r = m.querySelector('.el-message__content').getBoundingClientRect();
          const top = document.elementFromPoint(r.x + r.width / 2, r.y + 4);
          const area = m.closest('.message-area');
          if (!top || !m.contains(top)) return `under ${top?.className}`;
          // (Both offsets from the same parent: where it lies within the area.)
          return area.firstElementChild === m && area.scrollHeight >= m.offsetTop - area.offsetTop + m.offsetHeight ? '' : 'not first';
        });
      await untilPage(app, async () => (await newest()) === '', { timeout: WAIT, what: `the newest message in view (${await newest()})` });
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

  // Last: the passing message it leaves is out of view, and waits.
  test('a reader scrolled down to an older message keeps their place as a new one comes', async () => {
    await app.browser.setWindowSize(640, 480);
    await untilPage(app, () => app.browser.execute(() => window.innerWidth === 640), { timeout: WAIT, what: 'a 640 pixel wide page' });
    await loadRefused(files.one, 1);
    await saveRefused();
    await quiet('the page laid out');
    // Down to the file's message, by the wheel over the area.
    const area = await app.browser.$('.message-area.is-shown');
    const place = () =>
      app.browser.execute(() => {
        const a = document.querySelector('.message-area.is-shown');
        const m = [...a.querySelectorAll('.el-message')].find((e) => e.textContent.includes('checks refused'));
        const r = m.getBoundingClientRect();
        return { box: [r.left, r.top, r.width, r.height].map(Math.round).join(','), scrolled: a.scrollTop, room: a.scrollHeight - a.clientHeight };
      });
    assert.ok((await place()).room > 0, 'the messages fill more than the area');
    await app.browser.action('wheel').scroll({ origin: area, deltaY: 400, duration: 0 }).perform();
    const read = await untilPage(app, async () => ((p) => (p.scrolled >= p.room - 1 ? p : null))(await place()), { timeout: WAIT, what: 'the area scrolled down' });

    answer(path.join(work, 'saved.cfg'));
    await click(app, '.top-bar .action-saveFile');
    await untilPage(app, () => app.browser.execute(() => !!document.querySelector('.message-area.is-shown > .el-message.el-message--success')), {
      timeout: WAIT,
      what: '"Save file success" on top',
    });
    await frames(app, 4);
    assert.equal((await place()).box, read.box);
  });
});
