// Remote configuration in the real application, against the fake platform
// (HTTPS, a test CA made here, reached through a local proxy), the fake relay
// and a simulated device on TCP, with a Secret Service of the test's own.
// One application session for the whole flow: account login, search,
// connect through the relay, a dropped relay and the reconnection, leaving
// (the platform is told), the device login, and an expired login.
import { describe, test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { requires, waitFor } from '../lib/env.mjs';
import { App } from '../lib/app.mjs';
import { Keyring } from '../lib/keyring.mjs';
import { makeTestCa } from '../../tools/fakes/testca.mjs';
import { startFakePlatform, PATHS } from '../../tools/fakes/platform.mjs';
import { startFakeRelay } from '../../tools/fakes/relay.mjs';
import { startFakeProxy } from '../../tools/fakes/proxy.mjs';

const skip = requires('app', 'devsim', 'webdriver', 'display', 'keyring');

const IMEI = '861234567890123';
const ACCOUNT = { username: 'fleet-ops', password: 'Pw-7qX!remote' };
const DEVICE = { devId: 'KY-0042', imei: IMEI, iccId: '89860012345678901234' };

/** Reads the page's stores and route. */
function state(browser) {
  return browser.execute(() => {
    const pinia = document.querySelector('#app')?.__vue_app__?.config.globalProperties.$pinia;
    const s = (id) => pinia?._s.get(id);
    return {
      route: location.hash.replace(/^#/, ''),
      devStatus: s('device')?.devStatus,
      model: s('device')?.devInfo?.e ?? null,
      infoGroups: Object.keys(s('deviceData')?.info ?? {}).length,
      linkText: document.querySelector('.top-bar .link-state-text')?.textContent?.trim(),
      socket: s('socket') && {
        token: s('socket').token,
        imei: s('socket').imei,
        host: s('socket').host,
        port: s('socket').port,
        loginType: s('socket').loginType,
      },
    };
  });
}

async function typeInto(browser, selector, text) {
  const input = await browser.$(selector);
  await input.waitForDisplayed({ timeout: 15_000 });
  await input.clearValue();
  await input.setValue(text);
}

async function click(browser, selector) {
  const el = await browser.$(selector);
  await el.waitForClickable({ timeout: 15_000 });
  await el.click();
}

describe('remote configuration through the platform and its relay', { skip }, () => {
  let ca;
  let platform;
  let relay;
  let proxy;
  let keyring;
  let app;
  let browser;

  const until = (what, check, timeout = 20_000) =>
    waitFor(check, { timeout, every: 100, what: `${what}\napplication log:\n${app?.log().slice(-3000)}` });
  const routeIs = (path, timeout) => until(`route ${path}`, async () => (await state(browser)).route === path, timeout);

  before(async () => {
    ca = makeTestCa();
    keyring = await Keyring.start();
    platform = await startFakePlatform({ cert: ca.cert, key: ca.key, accounts: { [ACCOUNT.username]: ACCOUNT.password }, devices: [DEVICE] });
    proxy = await startFakeProxy();
    app = await App.start({
      devsim: ['--tcp', '0', '--time-limit', '600'],
      config: { locale: 'en', proxy: `127.0.0.1:${proxy.port}`, socket: { platformUrl: platform.url } },
      env: { VELANTOR_TEST_CA_FILE: ca.caFile, ...keyring.env },
    });
    relay = await startFakeRelay({ devices: { [IMEI]: { host: '127.0.0.1', port: app.devsim.port } } });
    platform.setRelay({ ip: relay.ip, port: relay.port });
    browser = app.browser;
    await app.ready();
  });

  after(async () => {
    await app?.close();
    await relay?.close();
    await platform?.close();
    await proxy?.close();
    await keyring?.stop();
    ca?.cleanup();
  });

  test('account login, search, connect through the relay, reconnect after a drop, release on leaving', async () => {
    await click(browser, '.switch-button');
    await routeIs('/socket-velantor/login');
    await until('the login form', async () => (await state(browser)).devStatus === 'login');

    await typeInto(browser, '.login-username input', ACCOUNT.username);
    await typeInto(browser, '.login-password input', ACCOUNT.password);
    await click(browser, '.login-submit');
    await routeIs('/socket-velantor/search');
    const login = platform.calls(PATHS.login)[0];
    assert.deepEqual(login.body, ACCOUNT);
    assert.equal(login.headers.authorization, undefined);
    // Every platform request went through the proxy's tunnel.
    assert.ok(proxy.tunnels.includes(`127.0.0.1:${platform.port}`), `proxy tunnels: ${proxy.tunnels}`);
    const token = (await state(browser)).socket.token;
    assert.equal(token, platform.issued[0]);

    // Search by part of the device id; choose the suggestion; connect.
    await typeInto(browser, '.device-search input', 'KY-00');
    const suggestion = await browser.$(`.device-search-popper .suggestion[data-imei="${IMEI}"]`);
    await suggestion.waitForDisplayed({ timeout: 15_000 });
    assert.equal(platform.calls(PATHS.vagueDev).at(-1).query.param, 'KY-00');
    assert.equal(platform.calls(PATHS.vagueDev).at(-1).headers.authorization, token);
    await suggestion.click();
    await until('the IMEI in the input', async () => (await (await browser.$('.device-search input')).getValue()) === IMEI);
    await click(browser, '.search-connect');

    await routeIs('/socket-velantor/main');
    await until('connected', async () => (await state(browser)).devStatus === 'connected');
    let s = await state(browser);
    assert.equal(s.model, 'KY7M2227');
    assert.deepEqual(s.socket, { token, imei: IMEI, host: relay.ip, port: relay.port, loginType: 'account' });
    assert.deepEqual(platform.calls(PATHS.askCommunicate).map((r) => r.query), [{ imei: IMEI }]);
    assert.deepEqual(relay.greetings, [IMEI]);
    await until('the handshake reached the device', () => app.devsim.transcript().some((f) => f.frame === 'shake#'));
    // The main view is the local one over the relay: its load reads the device.
    await until('the device information loaded', async () => (await state(browser)).infoGroups > 0, 30_000);
    assert.equal((await state(browser)).linkText, 'Connect');
    assert.ok(await (await browser.$('.back-button')).isDisplayed(), 'the back entry is shown on the remote main view');

    // The relay drops: the view stays, and the device is back within the
    // reconnection's timing (the close is noticed at once; 2 s pauses).
    const dropped = Date.now();
    const heartbeatsBefore = app.devsim.transcript().filter((f) => f.frame === 'tool#').length;
    const framesBefore = app.devsim.transcript().length;
    relay.drop();
    await until('the reconnection', async () => relay.greetings.length === 2, 15_000);
    await until('connected again', async () => (await state(browser)).devStatus === 'connected', 15_000);
    const took = Date.now() - dropped;
    assert.ok(took < 10_000, `reconnected after ${took} ms`);
    s = await state(browser);
    assert.equal(s.route, '/socket-velantor/main');
    assert.equal(platform.calls(PATHS.askCommunicate).length, 2);
    // Connected again, the parameters are read again; the heartbeat runs on the new connection.
    await until('a full load after the reconnection', () =>
      app.devsim.transcript().slice(framesBefore).some((f) => /^getinfo#(param|system)/.test(f.frame)), 30_000);
    await until('heartbeats on the new connection', () => app.devsim.transcript().filter((f) => f.frame === 'tool#').length > heartbeatsBefore + 2);

    // Leaving the remote mode releases the relay port on the platform.
    await click(browser, '.switch-button');
    await routeIs('/velantor/search');
    const release = await platform.waitFor(PATHS.closeCommunicate);
    assert.deepEqual(release.query, { imei: IMEI, port: String(relay.port) });
    assert.equal(release.headers.authorization, token);
    await until('the relay connection closed', () => relay.connections().length === 0);
  });

  test('device login connects at once; the login form remembers the account, its password in the secret store', async () => {
    await click(browser, '.switch-button');
    await routeIs('/socket-velantor/login');
    await click(browser, '#tab-device');
    await typeInto(browser, '.login-device-id input', DEVICE.devId);
    await typeInto(browser, '.login-iccid input', DEVICE.iccId);
    await click(browser, '.login-connect');
    await routeIs('/socket-velantor/main', 30_000);
    await until('connected', async () => (await state(browser)).devStatus === 'connected');
    assert.deepEqual(platform.calls(PATHS.devLogin).at(-1).body, { deviceId: DEVICE.devId, iccId: DEVICE.iccId });
    assert.equal((await state(browser)).socket.loginType, 'device');
    const releases = platform.calls(PATHS.closeCommunicate).length;

    // After a device login the back entry leads to the login view, and releases the relay.
    await click(browser, '.back-button');
    await routeIs('/socket-velantor/login');
    await until('the release', () => platform.calls(PATHS.closeCommunicate).length === releases + 1);
    await until('the relay connection closed', () => relay.connections().length === 0);
    const left = await state(browser);
    assert.deepEqual([left.socket.imei, left.socket.port, left.model], ['', 0, null]);

    // The device tab comes first again; the account form is filled from the
    // remembered login, the password from the keyring.
    await click(browser, '#tab-account');
    await until('the remembered account', async () =>
      (await (await browser.$('.login-username input')).getValue()) === ACCOUNT.username &&
      (await (await browser.$('.login-password input')).getValue()) === ACCOUNT.password);
    const stored = await browser.execute(() => JSON.stringify({ ...localStorage }));
    assert.ok(!stored.includes(ACCOUNT.password) && !stored.includes(DEVICE.iccId), 'a secret in web storage');
  });

  test('an expired login during the device search returns to the login view', async () => {
    await click(browser, '.login-submit');
    await routeIs('/socket-velantor/search');
    platform.expireTokens();
    await typeInto(browser, '.device-search input', 'KY');
    await routeIs('/socket-velantor/login');
    assert.equal((await state(browser)).socket.token, '');
    const message = await browser.$('.el-message--warning');
    await message.waitForDisplayed({ timeout: 30_000 });
    assert.match(await message.getText(), /Login expired, please login again/);

    // Nothing secret reached the application log.
    const log = app.log();
    for (const secret of [ACCOUNT.password, DEVICE.iccId, ...platform.issued]) {
      assert.ok(!log.includes(secret), `the log holds a secret (${secret.slice(0, 3)}…)`);
    }
  });
});
