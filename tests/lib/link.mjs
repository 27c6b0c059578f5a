// Waiting on a device in the real application without waiting in vain: a
// wait for a device result gives up as soon as the page has lost the link to
// the device (the result can no longer come), and every failure says what the
// page showed and ends with the tail of the application's log.
//
//   import { untilDevice, pageView, report, recover } from '../lib/link.mjs';
//
//   // A result of the device: fails at once when the link goes, even for a
//   // moment (the page searches and finds the device again within a second).
//   await untilDevice(app, () => app.browser.$('.fdisk-result-message').isDisplayed(), { what: 'the format result' });
//   // ... counting from before the action that starts the work:
//   const since = await linkMark(app);
//   await click(...);
//   await untilDevice(app, check, { what, since });
//
//   // Any wait, with the page and the log in its failure:
//   await untilPage(app, () => ..., { what: 'the main view' });
//
//   // Before each test of a file that shares one session: the page as the
//   // tests expect it (connected, idle, nothing covering it), after closing
//   // what an earlier failure left open. Once it could not be brought back,
//   // every later call fails at once with that cause.
//   beforeEach(() => recover(app));
//
//   // Tests of a flow (each starts where the one before ended): after a
//   // failure, the later ones fail at once naming it.
//   const step = flow();
//   test('log in', step(async () => { ... }));
//
// The link counts as lost when the page says "Lost connection with device!"
// or when the device's status (the local workflow's and the remote mode's
// `device` store, the MCU mode's `mcuUpgrade` store) leaves its connected
// states. The page records every status change as it happens (installed by
// pageView), so a loss and a reconnection between two looks is seen too.
// Those words already on screen at the wait's first look are an earlier
// loss's outcome, which stays until the user closes it: they do not count,
// the status changes do.
// A test that means to lose the link (an unplug, a restart) waits with
// untilPage, or with untilDevice({ lost: false }).
import { waitFor } from './env.mjs';

export const LOST_TEXT = 'Lost connection with device!';
const DEFAULT_WAIT = 60_000;

/**
 * What the page's stores hold now: route, the device's status, what the
 * device said of itself (`devInfo`, its model as `model`), the menu, whether
 * an operation runs, the information and parameter values, the error record.
 * `more`: in the same look also the dynamic groups (`dy`), the commands, the
 * last save's result and the session and local storage. Handed over as JSON
 * text: WebKit's driver refuses some store values as they are.
 */
export async function storeState(app, { more = false } = {}) {
  const text = await app.browser.execute((more) => {
    const pinia = document.querySelector('#app')?.__vue_app__?.config.globalProperties.$pinia;
    if (!pinia) return '{}';
    const device = pinia._s.get('device');
    const data = pinia._s.get('deviceData');
    return JSON.stringify({
      route: location.hash.replace(/^#/, ''),
      status: device?.devStatus,
      devInfo: device?.devInfo,
      model: device?.devInfo?.e,
      menu: pinia._s.get('common')?.menu,
      loading: data?.loading,
      info: data?.info,
      param: data?.param,
      error: pinia._s.get('errorLog')?.errorRecord ?? null,
      ...(more && { dy: data?.dy, command: data?.command, saveResult: data?.saveResult, storage: { ...sessionStorage, ...localStorage } }),
    });
  }, more);
  return JSON.parse(text);
}

/**
 * What the page shows now: route, the device's and the MCU mode's status,
 * whether an operation runs, the texts of the messages and the titles and
 * texts of the dialogs on screen, whether a dialog covers the page, and the
 * status changes recorded after `since` (the last few without it).
 *
 * It also keeps the record: window.__link {seq, events: [{seq, t, store,
 * from, to}]}, one entry per status change of the device stores, written as
 * it happens. Stores are created as the page first uses them: each look
 * subscribes to those not yet watched.
 */
export function pageView(app, { since } = {}) {
  return app.browser.execute((since) => {
    const pinia = document.querySelector('#app')?.__vue_app__?.config.globalProperties.$pinia;
    const link = (window.__link ??= { seq: 0, events: [], watched: {} });
    for (const [id, field] of [['device', 'devStatus'], ['mcuUpgrade', 'upgradeStatus']]) {
      const store = pinia?._s.get(id);
      if (!store || link.watched[id] === store) continue;
      link.watched[id] = store;
      let last = store[field];
      store.$subscribe(
        () => {
          const now = store[field];
          if (now === last) return;
          link.events.push({ seq: ++link.seq, t: Math.round(performance.now()), store: id, from: last, to: now });
          if (link.events.length > 500) link.events.splice(0, link.events.length - 500);
          last = now;
        },
        { flush: 'sync', detached: true },
      );
    }
    const shown = (e) => e.getClientRects().length > 0 && getComputedStyle(e).visibility !== 'hidden';
    const texts = (sel) =>
      [...document.querySelectorAll(sel)]
        .filter(shown)
        .map((e) => e.innerText.replace(/\s+/g, ' ').trim())
        .filter(Boolean);
    const dialogs = [...document.querySelectorAll('.el-dialog, .el-message-box')].filter(shown).map((d) => {
      const title = d.querySelector('.el-dialog__title, .el-message-box__title')?.innerText.trim() ?? '';
      const body = (d.querySelector('.el-dialog__body, .el-message-box__content')?.innerText ?? '').replace(/\s+/g, ' ').trim();
      return [title, body.slice(0, 160)].filter(Boolean).join(': ');
    });
    return {
      route: location.hash.replace(/^#/, ''),
      status: pinia?._s.get('device')?.devStatus ?? null,
      mcu: pinia?._s.get('mcuUpgrade')?.upgradeStatus ?? null,
      loading: pinia?._s.get('deviceData')?.loading ?? null,
      link: document.querySelector('.link-state-text')?.textContent.trim() ?? null,
      messages: texts('.el-message__content, .result-tip-message, .alert-message, .el-message-box__message'),
      dialogs,
      covered: [...document.querySelectorAll('.el-overlay')].some(shown),
      seq: link.seq,
      changes: since === null ? link.events.slice(-12) : link.events.filter((e) => e.seq > since),
    };
  }, since ?? null);
}

/** Waits until the page has drawn `n` more frames (what a change sets off has started by then). */
export function frames(app, n = 3) {
  return app.browser.executeAsync((count, done) => {
    const next = (k) => (k === 0 ? done() : requestAnimationFrame(() => next(k - 1)));
    next(count);
  }, n);
}

/** A view as lines of text. */
export function showView(view) {
  if (!view) return 'the page could not be read';
  const changes = (view.changes ?? []).slice(-12).map((c) => `${c.store} ${c.from || '""'}→${c.to || '""'} at ${c.t} ms`).join(', ');
  return [
    `route ${view.route || '(none)'}, device status ${view.status ?? '(none)'}` +
      (view.mcu !== null && view.mcu !== undefined ? `, MCU status ${view.mcu}` : '') +
      (view.link ? `, top bar "${view.link}"` : '') +
      (view.loading !== null ? `, operation running: ${view.loading}` : ''),
    `messages: ${view.messages?.length ? view.messages.map((m) => JSON.stringify(m)).join(', ') : 'none'}`,
    `dialogs: ${view.dialogs?.length ? view.dialogs.map((d) => JSON.stringify(d)).join(', ') : 'none'}`,
    ...(changes ? [`last status changes: ${changes}`] : []),
  ].join('\n');
}

/** What the page shows and the tail of the application's log, for a failure message. */
export async function report(app, { view, lines = 40 } = {}) {
  let shown = view;
  if (!shown) shown = await pageView(app).catch(() => null);
  return `the page showed:\n${showView(shown)}\napplication log (last ${lines} lines):\n${app.logTail(lines)}`;
}

const CONNECTED = { device: ['init', 'login', 'connected'], mcuUpgrade: ['connected', 'ready', 'upgrading', 'success', 'failed', 'restarting', 'stopped'] };

/** Whether a message or a dialog of the view holds `text`. */
export function shows(view, text) {
  return [...(view?.messages ?? []), ...(view?.dialogs ?? [])].some((t) => t.includes(text));
}

/**
 * What in the view says the link was lost (its changes are those of the
 * wait), or null. `text`: whether the page's words count too.
 */
function lostAfter(view, { text = true } = {}) {
  const change = view.changes.find((c) => CONNECTED[c.store].includes(c.from) && !CONNECTED[c.store].includes(c.to));
  if (change) return `${change.store === 'device' ? 'the device' : 'the MCU'}'s status went from ${change.from} to ${change.to || '""'}`;
  if (text && shows(view, LOST_TEXT)) return `the page says "${LOST_TEXT}"`;
  return null;
}

/**
 * Waits until `check()` gives something truthy and gives that, like waitFor;
 * on failure the message holds the page's view and the log's tail.
 */
export async function untilPage(app, check, { what = 'condition', timeout = DEFAULT_WAIT, every = 100 } = {}) {
  try {
    return await waitFor(check, { timeout, every, what });
  } catch (e) {
    throw new Error(`${e.message}\n${await report(app)}`);
  }
}

/**
 * A mark in the page's record of status changes: a wait given it as `since`
 * counts the changes after it. Take it before an action that may lose the
 * link, when the wait starts after the action.
 */
export async function linkMark(app) {
  return (await pageView(app)).seq;
}

/**
 * Waits for a device result: until `check()` gives something truthy (given
 * back), failing as soon as the page loses the link to the device (unless
 * `lost` is false), or after `timeout`, with the page's view and the log's
 * tail. A status change counts from `since` (a linkMark), by default from
 * the wait's first look at the page. An error for a lost link has
 * `linkLost` true.
 */
export async function untilDevice(app, check, { what = 'the device result', timeout = DEFAULT_WAIT, every = 100, lost = true, since } = {}) {
  const mark = since ?? (await linkMark(app));
  const end = Date.now() + timeout;
  let last;
  // The words of an earlier loss, shown until closed (see the top).
  let earlierWords = null;
  for (;;) {
    try {
      const v = await check();
      if (v) return v;
      last = v;
    } catch (e) {
      last = e;
    }
    let view = null;
    try {
      view = await pageView(app, { since: mark });
    } catch (e) {
      last = e;
    }
    if (view && earlierWords === null) earlierWords = shows(view, LOST_TEXT);
    const why = lost && view ? lostAfter(view, { text: !earlierWords }) : null;
    if (why) {
      const e = new Error(`${what}: the link to the device was lost while waiting (${why}), so it cannot come\n${await report(app, { view })}`);
      throw Object.assign(e, { linkLost: true });
    }
    if (Date.now() > end) {
      throw new Error(`${what} not met in ${timeout} ms (last: ${last instanceof Error ? last.message : last})\n${await report(app, { view })}`);
    }
    await new Promise((r) => setTimeout(r, every));
  }
}

// Buttons that close what a failed test can leave on screen without starting
// anything: the result and alert boxes' own buttons, Cancel, the close mark.
// The last ones only once no operation runs (or it has run for long).
const DISMISS = ['.result-tip-message ~ button', '.alert-message ~ button', '.fdisk-result-ok', '.el-message-box__btns button:not(.el-button--primary)', '.dialog-cancel'];
const CLOSE = ['.el-dialog__headerbtn', '.el-message-box__headerbtn'];

/** Closes one layer of what covers the page; gives what it clicked, or null. */
function dismissOne(app, selectors) {
  return app.browser.execute((list) => {
    const shown = (e) => e.getClientRects().length > 0 && getComputedStyle(e).visibility !== 'hidden' && !e.disabled;
    for (const sel of list) {
      const el = [...document.querySelectorAll(sel)].reverse().find(shown);
      if (el) {
        el.click();
        return sel;
      }
    }
    return null;
  }, selectors);
}

const broken = new WeakMap();

/**
 * Brings the page back to where the tests of a shared session start: the
 * device connected, no operation running, nothing covering the page. Closes
 * what an earlier failure left open and waits for the link to come back (a
 * device that asks for a password again is not logged in to here). When it
 * cannot within `timeout`, it fails saying why, and so does every later call
 * for this application, at once, instead of each test waiting in vain.
 * Gives the page's view.
 */
export async function recover(app, { timeout = 30_000 } = {}) {
  const earlier = broken.get(app);
  if (earlier) throw new Error(`the page did not come back after an earlier failure, so this test cannot start:\n${earlier}`);
  const start = Date.now();
  let view = null;
  const clicked = [];
  for (;;) {
    try {
      view = await pageView(app);
      if (view.status === 'connected' && view.loading === false && !view.covered) return view;
      const patient = view.loading && Date.now() - start < timeout / 2;
      const did = view.covered ? await dismissOne(app, patient ? DISMISS : [...DISMISS, ...CLOSE]) : null;
      if (did) clicked.push(did);
    } catch {
      /* the page is busy or reloading: look again */
    }
    if (Date.now() - start > timeout) break;
    await new Promise((r) => setTimeout(r, 250));
  }
  const why = `not back to the connected, idle page in ${timeout} ms${clicked.length ? ` (closed: ${[...new Set(clicked)].join(', ')})` : ''}\n${await report(app, { view })}`;
  broken.set(app, why);
  throw new Error(why);
}

/**
 * The tests of a flow, each starting where the one before ended: once one
 * fails, the later ones fail at once naming it, instead of each waiting in
 * vain for a page that is somewhere else.
 *
 *   const step = flow();
 *   test('log in', step(async () => { ... }));
 *   test('load', step(async () => { ... }));
 */
export function flow() {
  let failed = null;
  return (fn) =>
    async function (t) {
      if (failed) throw new Error(`not run: the earlier step "${failed.name}" failed (${failed.message.split('\n')[0]})`);
      try {
        return await fn.call(this, t);
      } catch (e) {
        failed = { name: t?.name ?? 'an earlier test', message: String(e?.message ?? e) };
        throw e;
      }
    };
}
