// The device log in the real application, for the files that test it: a
// simulated device found and logged in to, the capture started and a marker
// sent from the log page, the log window holding the log, and the files the
// application wrote into logs/device read back entry by entry.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { waitFor } from './env.mjs';
import { App } from './app.mjs';
import { pageView, untilDevice, untilPage } from './link.mjs';
import { webProcesses } from './windows.mjs';

export const PASSWORD = '654321';
export const PROFILE = {
  shake: { a: 'V2', b: '860000000000042', c: 'MDVR', d: '2.0', e: 'KY7M2227', f: '1', g: 'ON' },
  password: PASSWORD,
  groups: { system: { paramver: 'KY7M_P1', swver: 'KY7M_V2.1.0', hwver: 'HW3', runt: '360' } },
};

export const WAIT = { timeout: 30000, every: 100 };
export const SECRET = PASSWORD;
export const ENTRY = /^(read|write):\n\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{3} --> /;

/** The entries of a log file: [{kind, time (ms), text}]. */
export function entriesOf(text) {
  return text
    .split(/\n(?=(?:read|write):\n)/)
    .filter(Boolean)
    .map((e) => {
      const m = /^(read|write):\n(\d{4})-(\d\d)-(\d\d) (\d\d):(\d\d):(\d\d)\.(\d{3}) --> ([\s\S]*)$/.exec(e);
      assert.ok(m, `not an entry: ${e.slice(0, 200)}`);
      const [, kind, y, mo, d, h, mi, sec, ms, body] = m;
      return { kind, time: new Date(+y, mo - 1, +d, +h, +mi, +sec, +ms).getTime(), text: body };
    });
}

/**
 * The files the application wrote into logs/device (or `dir`): {name: text}.
 * While it runs, the temporary file of a write under way (".<name>.tmp-…")
 * is left out; once it has ended every file counts, so one left behind shows.
 */
export function deviceLogs(app, dir = path.join(app.dir, 'logs', 'device')) {
  if (!fs.existsSync(dir) || !fs.statSync(dir).isDirectory()) return {};
  const running = app.pids().length > 0;
  return Object.fromEntries(
    fs
      .readdirSync(dir)
      .filter((name) => !(running && /^\..+\.tmp-\d+-\d+$/.test(name)))
      .filter((name) => fs.statSync(path.join(dir, name)).isFile())
      .map((name) => [name, fs.readFileSync(path.join(dir, name), 'utf8')]),
  );
}

/** The files of the device with IMEI `imei` are named after it, and nothing else is there. */
export function namedAfter(files, a, imei) {
  const names = Object.keys(files);
  assert.ok(names.length > 0 && names.every((n) => new RegExp(`^\\d{14}_${a}_${imei}(_\\d+)?\\.log$`).test(n)), `files: ${names.join(', ') || 'none'}`);
}

/** A frame as the log shows it: between stars, the password masked. */
export const logged = (frame) => `*${frame.replace(`pwd#${PASSWORD}#`, 'pwd#******#')}*`;

/** The device's status while the link stands (on the password page too). */
const LINKED = ['init', 'login', 'connected'];

/**
 * Logs in to the simulated device and waits for the main view, as a person
 * would: where the link is lost before the main view comes (a device starved
 * of the processor on busy cores misses the heartbeat), the page searches and
 * asks for the password again once the device answers, and it is typed
 * again, up to `attempts` times in all.
 */
export async function login(app, { attempts = 3 } = {}) {
  const route = () => app.browser.execute(() => location.hash.replace(/^#/, ''));
  for (let attempt = 1; ; attempt += 1) {
    // After a lost link: the password page of the link found again.
    await untilPage(app, async () => (await route()) === '/velantor/login' && LINKED.includes((await pageView(app)).status), { ...WAIT, timeout: 60_000, what: 'the password page' });
    const input = await app.browser.$('.login-view input');
    await input.waitForDisplayed({ timeout: 30_000 });
    // Emptied as a hand would (WebKit's clear fires no "input"), in case the page kept what was typed.
    await app.browser.execute((el) => {
      el.value = '';
      el.dispatchEvent(new Event('input', { bubbles: true }));
    }, input);
    await input.addValue(PASSWORD);
    await app.browser.keys('Enter');
    try {
      await untilDevice(app, async () => (await route()) === '/velantor/main', { ...WAIT, what: 'the main view' });
      return;
    } catch (e) {
      if (!e.linkLost || attempt >= attempts) throw e;
    }
  }
}

/** Waits until the application has ended by itself. */
export function ended(app) {
  return waitFor(() => app.pids().length === 0, { timeout: 30_000, every: 100, what: 'the application ended' });
}

/** How the application starts in these tests: in English, with one simulated device (`more` adds to it). */
export function withDevice(more = {}) {
  return {
    config: { locale: 'en', loadOption: { apply: true, pollInterval: 1500 } },
    devsim: { profile: PROFILE, args: ['--time-limit', '300'] },
    ...more,
  };
}

/** Starts the application with one simulated device (see withDevice) and logs in to it. */
export async function startLoggedIn(more = {}) {
  const app = await App.start(withDevice(more));
  await app.ready();
  await login(app);
  return app;
}

/**
 * In the log window or page in front: starts the capture, sends a raw text
 * holding the password through the debug bar (`tag` tells the tests' texts
 * apart) and waits for it in the list. Gives the text sent.
 */
export async function captureAndSend(app, tag) {
  const list = () => app.browser.execute(() => document.querySelector('.log-area')?.textContent ?? '');
  const capture = await app.browser.$('.log-bar .capture-button');
  await capture.waitForClickable({ timeout: 30_000 });
  await capture.click();
  await untilPage(app, async () => /STOP\(/.test(await capture.getText()), { ...WAIT, what: 'capturing' });
  const marker = `*pwd#${SECRET}#MCUTool#${tag}*`;
  await (await app.browser.$('.debug-bar textarea')).setValue(marker);
  await (await app.browser.$('.debug-bar .send-button')).click();
  await untilPage(app, async () => (await list()).includes(logged(marker.slice(1, -1))), { ...WAIT, what: 'the text sent in the list' });
  return marker;
}

/** What the checks read from the log window's page. */
export function logState(browser) {
  return browser.execute(() => {
    const text = (sel) => document.querySelector(sel)?.textContent?.replace(/\s+/g, ' ').trim() ?? '';
    return {
      ready: !!window.__KORBI__ && document.readyState === 'complete' && !!document.querySelector('.log-bar'),
      capture: text('.log-bar .capture-button'),
      // The search's matches: "current/total", and what the search box holds.
      matches: text('.log-bar .match-counter'),
      search: document.querySelector('.log-bar .search-box input')?.value ?? '',
      list: document.querySelector('.log-area')?.textContent ?? '',
    };
  });
}

/** Lets a stopped process go on, if it is still there. */
export function goOn(pid) {
  try {
    process.kill(pid, 'SIGCONT');
  } catch {
    /* gone */
  }
}

/**
 * Starts the application logged in (`more`: see withDevice), opens the log
 * window and captures there (the log window holds the log, a marker sent and
 * shown in its list). Gives
 * the application, the main window's handle, the web processes of the two
 * pages and the marker.
 */
export async function logWindowHolding(tag, more = {}) {
  const app = await startLoggedIn(more);
  const main = await app.browser.getWindowHandle();
  const pages = webProcesses(app);
  assert.equal(pages.length, 1, `one web process before the log window: ${pages}`);
  const [mainPage] = pages;
  assert.deepEqual(await app.call('create_log_window'), { ok: null });
  const logs = (await app.windows(2)).find((h) => h !== main);
  await app.browser.switchToWindow(logs);
  const marker = await captureAndSend(app, tag);
  const added = webProcesses(app).filter((p) => p !== mainPage);
  assert.equal(added.length, 1, `the log window's web process: ${added}`);
  return { app, main, pages: { main: mainPage, logs: added[0] }, marker };
}

/** How long the application may take to end once its pages have waited out every limit. */
export const LIMITS = { timeout: 90_000, every: 200, what: 'the application ended' };

