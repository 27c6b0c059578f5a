// What the end-to-end files read from the page's screen and do on it: the
// messages shown, a message to wait for, a click on what can be clicked (and
// what covers it when nothing can), typing over an input. Clicks and keys
// aim only at an element standing still.
//
//   import { click, closeToasts, toast, toastMatching } from '../lib/screen.mjs';
//
//   await click(app, '.top-bar .load-from-device');
//   await toast(app, 'Load ok!', { device: true });
//   const [, saved] = await toastMatching(app, /Saved (\d+) of/, { device: true });
//
// `device`: the message is a result of the device, which cannot come once the
// link is lost; the wait then fails at once (untilDevice in link.mjs).
import { waitFor } from './env.mjs';
import { frames, report, untilDevice, untilPage } from './link.mjs';

const WAIT = 30_000;
const DEVICE_WAIT = 60_000;

/** Texts of the messages on screen, but those on their way out (fading as they close). */
export function toasts(app) {
  return app.browser.execute(() =>
    [...document.querySelectorAll('.el-message')]
      .filter((m) => !/-leave-/.test(m.className))
      .map((m) => m.querySelector('.el-message__content')?.textContent.trim() ?? ''),
  );
}

/** Closes the messages that have a close button (the kept ones stay until closed). */
export function closeToasts(app) {
  return app.browser.execute(() => document.querySelectorAll('.el-message__closeBtn').forEach((b) => b.click()));
}

function untilShown(app, check, what, { device = false, timeout = device ? DEVICE_WAIT : WAIT } = {}) {
  return (device ? untilDevice : untilPage)(app, check, { timeout, what });
}

/** Waits for a message of exactly this text. */
export async function toast(app, text, options) {
  await untilShown(app, async () => (await toasts(app)).includes(text), `message "${text}"`, options);
}

/** Waits for a message matching the pattern; gives its match. */
export function toastMatching(app, pattern, options) {
  return untilShown(app, async () => (await toasts(app)).map((t) => pattern.exec(t)).find(Boolean), `message ${pattern}`, options);
}

/**
 * What the page now shown presents per value key: an input's text, "ON" or
 * "OFF" for a switch, the chosen option of a button group or a list, several
 * controls joined by " | " (a table's row); a row without a control its text
 * (an information row: after its caption). A key shown in several places
 * (a table's form row and its cells) lists them all. With the marks under
 * the fields and cells, per value key (a refusal's or a warning's text), the
 * page's name and its whole text.
 */
export function shownValues(app) {
  return app.browser.execute(() => {
    const area = document.querySelector('.page-area');
    const page = area?.querySelector('[data-page]')?.dataset.page ?? '';
    const out = {};
    const controls =
      'input:not([type=checkbox]):not([type=radio]):not(.el-select__input), textarea, .el-switch, .param-option.active-item, .el-select__selected-item';
    for (const el of area?.querySelectorAll('[data-value-key]') ?? []) {
      const key = el.dataset.valueKey;
      if (!key) continue;
      const values = [];
      for (const c of el.querySelectorAll(controls)) {
        if (c.classList.contains('el-switch')) values.push(c.classList.contains('is-checked') ? 'ON' : 'OFF');
        else if (c.tagName === 'INPUT' || c.tagName === 'TEXTAREA') values.push(c.value);
        else if (!c.classList.contains('is-transparent') && c.innerText.trim() !== '') values.push(c.innerText.trim());
      }
      // An information row or a command button: its text after the caption.
      const lines = el.innerText.split('\n').map((l) => l.trim()).filter(Boolean);
      const text = page === 'info' ? lines.slice(1).join(' ') : lines.join(' ');
      (out[key] ??= []).push(values.length > 0 ? values.join(' | ') : text);
    }
    const marks = {};
    for (const el of area?.querySelectorAll('.el-form-item__error, .param-cell-mark') ?? []) {
      const key = el.closest('[data-value-key]')?.dataset.valueKey ?? '';
      (marks[key] ??= []).push(el.textContent.trim());
    }
    return { page, values: out, marks, text: area?.innerText ?? '' };
  });
}

/**
 * Waits until the element stands still: the same box in two looks a few
 * frames apart (a click goes where the element is when it is sent, so it
 * must still be there when it lands).
 */
export async function standingStill(app, el, { timeout = WAIT, what = 'the element' } = {}) {
  let last = null;
  await waitFor(
    async () => {
      const now = JSON.stringify(
        await app.browser.execute((e) => {
          const r = e.getBoundingClientRect();
          return [r.left, r.top, r.width, r.height];
        }, el),
      );
      if (now === last) return true;
      last = now;
      await frames(app, 2);
      return false;
    },
    { timeout, every: 0, what: `${what} standing still` },
  );
}

/**
 * Types over the text of an input as a user would (all of it selected, then
 * typed) and leaves it. Aims only at an input standing still, and makes sure
 * each step landed in it: the click gave it the focus, the selection took
 * all of its text, the keys typed `text` into it. A step that missed fails
 * saying so, rather than typing elsewhere or after the old text.
 */
export async function typeOver(app, input, text) {
  const focused = () => app.browser.execute((e) => document.activeElement === e, input);
  const value = () => app.browser.execute((e) => e.value, input);
  await standingStill(app, input, { what: 'the input' });
  await input.click();
  await waitFor(focused, { timeout: WAIT, what: 'the focus in the input clicked' });
  await app.browser.keys(['Control', 'a']);
  await app.browser.keys(['Backspace']);
  await waitFor(async () => (await value()) === '', { timeout: WAIT, what: 'the input emptied by select all and Backspace' });
  await input.addValue(text);
  await waitFor(async () => (await focused()) && (await value()) === text, { timeout: WAIT, what: `"${text}" typed into the input` });
  await app.browser.keys(['Tab']);
}

/** Types a password into a form's input (a login page or dialog), over whatever it held. */
export async function typePassword(app, form, password) {
  const input = await app.browser.$(`${form} input`);
  await input.waitForDisplayed({ timeout: WAIT });
  await input.click();
  await app.browser.keys(['Control', 'a']);
  await app.browser.keys(['Backspace']);
  await input.addValue(password);
}

/** The message under the field of a value path on the page shown, '' without one. */
export function fieldError(app, valueKey) {
  return app.browser.execute((key) => {
    const row = document.querySelector(`.page-area .param-form-item[data-value-key="${key}"]`);
    return row?.querySelector('.el-form-item__error')?.textContent.trim() ?? '';
  }, valueKey);
}

/**
 * For each shown element of the selector: what lies on top at its centre,
 * '' when that is the element itself or inside it.
 */
export function covers(app, selector) {
  return app.browser.execute((sel) => {
    const out = [];
    for (const el of document.querySelectorAll(sel)) {
      if (el.offsetParent === null) continue;
      const r = el.getBoundingClientRect();
      const top = document.elementFromPoint(r.x + r.width / 2, r.y + r.height / 2);
      out.push(!top || el === top || el.contains(top) ? '' : `${top.className}: ${top.textContent.trim().slice(0, 120)}`);
    }
    return out;
  }, selector);
}

/** What covers the shown elements of the selector, for a failure's message. */
export async function coveredBy(app, selector) {
  return (await covers(app, selector).catch(() => ['?'])).filter(Boolean).join('; ') || 'nothing';
}

/**
 * Clicks the first clickable element of the selector (hidden dialogs keep
 * theirs in the page), waiting for one; when none comes, fails saying what
 * covers them, with the page's view and the log's tail.
 */
export async function click(app, selector, { timeout = WAIT } = {}) {
  let el;
  try {
    el = await waitFor(
      async () => {
        for (const e of await app.browser.$$(selector)) if (await e.isClickable()) return e;
        return null;
      },
      { timeout, every: 100, what: `"${selector}" clickable` },
    );
    await standingStill(app, el, { timeout, what: `"${selector}"` });
  } catch (e) {
    throw new Error(`${e.message} (covered by ${await coveredBy(app, selector)})\n${await report(app)}`);
  }
  await el.click();
}

/**
 * Opens the status bar's error records with a click on its red button:
 * gives the number the button shows and each record of the dialog as
 * "IMEI content"; closes the dialog again with Escape.
 */
export async function errorRecordsShown(app) {
  await click(app, '.status-bar .error-log-button');
  const shown = await waitFor(
    () =>
      app.browser.execute(() => {
        const visible = (sel) => [...document.querySelectorAll(sel)].filter((e) => e.offsetParent !== null);
        const cards = visible('.error-log-card');
        if (cards.length === 0) return null;
        const text = (card, sel) => card.querySelector(sel)?.textContent.trim();
        return {
          count: visible('.status-bar .error-log-button')[0]?.textContent.trim(),
          records: cards.map((c) => `${text(c, '.record-imei')} ${text(c, '.record-content')}`),
        };
      }),
    { timeout: WAIT, what: 'the error records dialog' },
  );
  await app.browser.keys(['Escape']);
  await waitFor(() => app.browser.execute(() => ![...document.querySelectorAll('.error-log-card')].some((e) => e.offsetParent !== null)), {
    timeout: WAIT,
    what: 'the error records dialog closed',
  });
  return shown;
}

/**
 * Starts watching the shown elements of the selectors (the first of each
 * when `first`), frame by frame: every later frame in which one of them
 * stands elsewhere than now is recorded. `moves` gives the record.
 */
export function watchStill(app, selectors) {
  return app.browser.execute((selectors) => {
    window.__still?.stop();
    const shown = (el) => el.getClientRects().length > 0;
    const watched = selectors.flatMap(({ selector, first }) => {
      const all = [...document.querySelectorAll(selector)].filter(shown);
      return (first ? all.slice(0, 1) : all).map((el, i) => ({ el, what: `${selector}[${i}]` }));
    });
    const place = (el) => {
      const r = el.getBoundingClientRect();
      return [r.left, r.top, r.width, r.height].map((v) => Math.round(v * 10) / 10);
    };
    const base = watched.map((w) => place(w.el));
    const moves = [];
    let running = true;
    const look = () => {
      if (!running) return;
      watched.forEach((w, i) => {
        const now = place(w.el);
        if (now.some((v, j) => Math.abs(v - base[i][j]) > 0.5) && moves.length < 50) {
          moves.push(`${w.what} from ${base[i].join(',')} to ${now.join(',')} (${document.querySelectorAll('.el-message').length} messages)`);
          base[i] = now;
        }
      });
      requestAnimationFrame(look);
    };
    requestAnimationFrame(look);
    window.__still = { moves, stop: () => (running = false), count: watched.length };
    return watched.map((w) => w.what);
  }, selectors);
}

/** The moves `watchStill` recorded, and stops watching. */
export function stillMoves(app) {
  return app.browser.execute(() => {
    const still = window.__still;
    still?.stop();
    return still?.moves ?? ['not watching'];
  });
}
