// The page in the real application, with both windows: start-up (title bar,
// theme, settings file), stores mirrored between the windows, a change of
// language, and the log window's close going through the main window.
import { describe, test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { requires, waitFor } from '../lib/env.mjs';
import { App, withApp } from '../lib/app.mjs';

const skip = requires('app', 'webdriver', 'display');

const DEFAULTS = {
  attachConsole: 2,
  baudRate: 115200,
  locale: 'en',
  logLevel: 4,
  allPortScan: false,
  proxy: '',
  loadOption: { apply: false, timeout: 3000, interval: 100, pollInterval: 5000, numLimit: 1, lenLimit: 300 },
  saveOption: { apply: false, timeout: 3000, interval: 100, numLimit: 1, lenLimit: 300, resumeHeartbeatTime: 3000 },
  restoreOption: { apply: false, timeout: 3000, interval: 500, retries: 1 },
  restartOption: { apply: false, timeout: 3000, interval: 500, retries: 1 },
  mcuUpgrade: { scanTimeout: 10000 },
};
const BLUE = { primary: '#1043b0', light9: '#1e7fff', dark2: '#1350d3' };
const GREEN = { primary: '#1DB354', light9: '#37ffa0', dark2: '#23d765' };

/** Calls an action of one of the current window's stores (on the page's own Pinia instance). */
function storeAction(browser, id, action, ...args) {
  return browser.execute((storeId, name, list) => {
    const pinia = document.querySelector('#app').__vue_app__.config.globalProperties.$pinia;
    const store = pinia._s.get(storeId);
    if (!store) return { err: `no store ${storeId}` };
    store[name](...list);
    return { ok: true };
  }, id, action, args);
}

/** What the checks read from the current window's page. */
function pageState(browser) {
  return browser.execute(() => {
    const pinia = document.querySelector('#app')?.__vue_app__?.config.globalProperties.$pinia;
    const root = document.documentElement.style;
    const bar = document.querySelector('.title-bar');
    return {
      label: window.__KORBI__?.label,
      titleBar: !!bar,
      title: bar?.querySelector('.title-text')?.textContent?.trim(),
      minimize: bar?.querySelector('.window-minimize')?.getAttribute('title'),
      close: bar?.querySelector('.window-close')?.getAttribute('title'),
      barText: bar?.textContent?.replace(/\s+/g, ' ').trim(),
      theme: {
        primary: root.getPropertyValue('--el-color-primary'),
        light9: root.getPropertyValue('--el-color-primary-light-9'),
        dark2: root.getPropertyValue('--el-color-primary-dark-2'),
      },
      menu: pinia?._s.get('common')?.menu,
      sessionMenu: sessionStorage.getItem('menu'),
      locale: pinia?._s.get('config')?.locale,
    };
  });
}

describe('both windows of a fresh start', { skip }, () => {
  let app;
  let main;
  let logs;

  /** Runs `fn` with the WebDriver session switched to a window. */
  async function inWindow(handle, fn) {
    await app.browser.switchToWindow(handle);
    return fn(app.browser);
  }

  /** Waits until `check` holds for the page state of a window. */
  async function until(handle, what, check) {
    let last;
    try {
      return await waitFor(async () => {
        last = await inWindow(handle, pageState);
        return check(last) && last;
      }, { timeout: 20000, every: 100, what });
    } catch (e) {
      throw new Error(`${e.message}\n${JSON.stringify(last)}`);
    }
  }

  before(async () => {
    app = await App.start();
    const { browser } = app;
    main = await browser.getWindowHandle();
    await until(main, 'main page mounted', (s) => s.titleBar);
    assert.deepEqual(await app.call('create_log_window'), { ok: null });
    const handles = await app.windows(2);
    logs = handles.find((h) => h !== main);
  });

  after(() => app?.close());

  test('both windows start with the title bar and the blue theme', async () => {
    for (const [handle, label] of [[main, 'main'], [logs, 'logs']]) {
      const s = await until(handle, `${label}: title bar`, (x) => x.titleBar && /^Velantor V\S+$/.test(x.title ?? ''));
      assert.equal(s.label, label);
      assert.equal(s.minimize, 'minimize');
      assert.equal(s.close, 'close');
      assert.deepEqual(s.theme, BLUE);
    }
    // Only the main window offers the update check and, on its start route, the firmware entry.
    const m = await inWindow(main, pageState);
    assert.match(m.barText, /MCU Firmware/);
    assert.match(m.barText, /Check for updates/);
    const l = await inWindow(logs, pageState);
    assert.doesNotMatch(l.barText, /Check for updates|MCU Firmware/);
  });

  test('config.json beside the executable holds the default settings', async () => {
    const file = await waitFor(() => {
      const c = app.config();
      return c && Object.keys(c).length === 12 && c;
    }, { timeout: 20000, what: 'defaults written' });
    const { socket, ...rest } = file;
    assert.deepEqual(rest, DEFAULTS);
    assert.equal(typeof socket.platformUrl, 'string');
    assert.ok(socket.platformUrl.length > 0);
  });

  test('a store change in one window shows in the other', async () => {
    // The device store of the main window selects the theme of both windows.
    assert.deepEqual(await inWindow(main, (b) => storeAction(b, 'device', 'setDevInfo', { e: 'KZ7E2227' })), { ok: true });
    await until(logs, 'logs: green theme', (s) => s.theme.primary === GREEN.primary);
    assert.deepEqual((await inWindow(logs, pageState)).theme, GREEN);
    assert.deepEqual((await until(main, 'main: green theme', (s) => s.theme.primary === GREEN.primary)).theme, GREEN);

    // The log window's page of the main view reaches the main window and its session storage.
    assert.deepEqual(await inWindow(logs, (b) => storeAction(b, 'common', 'setMenu', 'param')), { ok: true });
    await until(main, 'main: menu mirrored', (s) => s.menu === 'param' && s.sessionMenu === 'param');

    // Back to no device: blue again everywhere.
    assert.deepEqual(await inWindow(logs, (b) => storeAction(b, 'device', 'clearDeviceInfo')), { ok: true });
    await until(main, 'main: blue theme', (s) => s.theme.primary === BLUE.primary);
    await until(logs, 'logs: blue theme', (s) => s.theme.primary === BLUE.primary);
  });

  test('a change of language shows in both windows and is kept in config.json', async () => {
    assert.deepEqual(await inWindow(main, (b) => storeAction(b, 'config', 'changeLocale', 'zh-cn')), { ok: true });
    for (const handle of [main, logs]) {
      const s = await until(handle, 'Chinese title bar', (x) => x.minimize === '最小化');
      assert.equal(s.close, '关闭');
      assert.equal(s.locale, 'zh-cn');
    }
    assert.match((await inWindow(main, pageState)).barText, /MCU 固件/);
    await waitFor(() => app.config()?.locale === 'zh-cn', { timeout: 20000, what: 'locale saved' });

    // And back, from the log window this time.
    assert.deepEqual(await inWindow(logs, (b) => storeAction(b, 'config', 'changeLocale', 'en')), { ok: true });
    for (const handle of [main, logs]) await until(handle, 'English title bar', (x) => x.minimize === 'minimize');
    await waitFor(() => app.config()?.locale === 'en', { timeout: 20000, what: 'locale saved' });
    const { socket, ...rest } = app.config();
    assert.deepEqual(rest, DEFAULTS);
  });

  test('closing the log window goes through the main window', async () => {
    const { browser } = app;
    // The main window watches the window events.
    await inWindow(main, (b) =>
      b.execute(() => {
        window.__seen = [];
        for (const name of ['korbi://close-requested', 'korbi://destroyed']) {
          window.__KORBI__.listen(name, (e) => window.__seen.push([e.event, e.payload]));
        }
      }),
    );
    await inWindow(logs, async (b) => {
      const button = await b.$('.title-bar .window-close');
      await button.waitForClickable({ timeout: 30_000 });
      await button.click();
    });
    await app.windows(1);
    assert.deepEqual(await browser.getWindowHandles(), [main]);

    await browser.switchToWindow(main);
    const seen = await waitFor(() => browser.execute(() => window.__seen.length >= 2 && window.__seen), {
      timeout: 30_000,
      what: 'window events',
    });
    // The log window holds its close until it has handed its log back, so the
    // request carries the id its answer names.
    assert.equal(typeof seen[0][1].id, 'number');
    assert.deepEqual(seen, [
      ['korbi://close-requested', { label: 'logs', id: seen[0][1].id }],
      ['korbi://destroyed', { label: 'logs' }],
    ]);
    // The main window lives on.
    assert.deepEqual(await app.call('plugin:window|get_all_windows'), { ok: ['main'] });
    assert.equal((await pageState(browser)).titleBar, true);
    assert.doesNotMatch(app.log(), /close window error/);
  });

  test("the main window's close, cancelled, leaves it open", async () => {
    const { browser } = app;
    await browser.switchToWindow(main);
    await (await browser.$('.title-bar .window-close')).click();
    const box = await browser.$('.base-elmessagebox');
    await box.waitForDisplayed({ timeout: 30_000 });
    assert.match(await box.getText(), /Are you sure you want to exit the program\?/);
    const cancel = await box.$('button=Cancel');
    await cancel.click();
    await waitFor(() => app.log().includes('close window error: '), { timeout: 20000, what: 'refusal logged' });
    assert.deepEqual(await app.call('plugin:window|get_all_windows'), { ok: ['main'] });
  });
});

describe('a start with settings of its own', { skip }, () => {
  test('the saved language applies from the first view; present groups are not completed', async () => {
    const mine = { locale: 'zh-cn', logLevel: 3, loadOption: { apply: true, timeout: 8000 } };
    await withApp({ config: mine }, async (app) => {
      const s = await waitFor(
        () => app.browser.execute(() => document.querySelector('.title-bar .window-minimize')?.getAttribute('title')),
        { timeout: 20000, every: 100, what: 'title bar' },
      );
      assert.equal(s, '最小化');
      const file = await waitFor(() => {
        const c = app.config();
        return c && Object.keys(c).length === 12 && c;
      }, { timeout: 20000, what: 'defaults filled in' });
      assert.deepEqual({ locale: file.locale, logLevel: file.logLevel, loadOption: file.loadOption }, mine);
      assert.deepEqual(file.saveOption, DEFAULTS.saveOption);
    });
  });
});
