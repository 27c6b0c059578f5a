// Self-update in the real application, one session through the whole flow:
// a build made with a release key created here, an https update endpoint
// with a test certificate authority behind the proxy of the settings, and a
// package that holds a marked copy of that build's executable.
//
// At start the newer version is offered with its notes sanitised; "Update
// now" meets a stalled transfer (retried after 10 s: the endpoint sees a
// second request), then two tampered packages (refused: the executable is
// unchanged) and the failure notice; "Try again" downloads the genuine
// package with progress, installs it and the application restarts from the
// installed file.
import { describe, test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import { requires, waitFor } from '../lib/env.mjs';
import { App } from '../lib/app.mjs';
import {
  MANIFEST_PATHS, UPDATE_HOST, UpdateServer, makePackage, makeReleaseKey, makeTestCA, manifestFor, markedExecutable,
  sign, updaterBuild,
} from '../lib/updater.mjs';

const skip = requires('app', 'webdriver', 'display');
const PKG = '/pkg/velantor-99.0.0-linux.tar.gz';
const NOTES =
  '<p class="release-line">Faster port scan</p><script>window.__notesRan = 1</script>' +
  '<img src="x" onerror="window.__notesRan = 2">';

/** Text and markup the check reads from the page. */
function dialogState(browser) {
  return browser.execute(() => {
    const visible = (sel) => [...document.querySelectorAll(sel)].find((e) => e.offsetParent !== null || e.getClientRects().length);
    const notes = visible('.update-dialog-notes');
    const bar = visible('.update-dialog-progress .el-progress-bar__inner');
    const tip = visible('.updater-result-message');
    return {
      version: visible('.update-dialog-version')?.textContent.trim() ?? null,
      notes: notes?.innerHTML ?? null,
      ran: window.__notesRan ?? null,
      progress: bar ? parseFloat(bar.style.width) || 0 : null,
      tip: tip?.textContent.trim() ?? null,
    };
  });
}

function click(browser, selector) {
  return browser.execute((sel) => {
    const el = [...document.querySelectorAll(sel)].find((e) => e.getClientRects().length);
    if (!el) return false;
    el.click();
    return true;
  }, selector);
}

describe('self-update', { skip, timeout: 30 * 60_000 }, () => {
  let build, ca, server, app, packaged, original;

  before(async () => {
    const key = makeReleaseKey();
    build = updaterBuild(key);
    ca = makeTestCA();
    server = await UpdateServer.start(ca);
    packaged = markedExecutable(build.app);
    const pkg = makePackage({ velantor: packaged });
    server.manifests[MANIFEST_PATHS[0]] = manifestFor('99.0.0', `https://${UPDATE_HOST}${PKG}`, sign(key, pkg), { notes: NOTES });
    server.manifests[MANIFEST_PATHS[1]] = 404;
    server.packages[PKG] = { bytes: pkg, behaviours: ['stall', 'tamper', 'tamper', 'slow'] };
    app = await App.start({
      binary: build.app,
      env: { VELANTOR_TEST_CA_FILE: ca.caFile },
      config: { locale: 'en', proxy: `127.0.0.1:${server.proxyPort}` },
    });
    await app.ready();
    original = fs.readFileSync(app.exe);
  }, { timeout: 20 * 60_000 });

  after(async () => {
    try {
      await app?.close();
    } finally {
      await server?.stop();
      ca?.remove();
    }
  });

  test('the newer version is offered at start, its notes shown without script', async () => {
    const state = await waitFor(async () => {
      const s = await dialogState(app.browser);
      return s.version && s;
    }, { timeout: 30_000, what: 'the update dialog' });
    assert.equal(state.version, 'V99.0.0');
    assert.match(state.notes, /<h1 class="updater-content-title">Updates<\/h1>/);
    assert.match(state.notes, /Faster port scan/);
    assert.doesNotMatch(state.notes, /script|onerror/i);
    assert.equal(state.ran, null);
    assert.ok(server.tunnels.length > 0, 'the check went through the proxy of the settings');
  });

  test('a stalled download is retried; tampered packages are refused and the executable stays', async () => {
    assert.ok(await click(app.browser, '.update-dialog-now'));
    await waitFor(() => server.requestsOf(PKG).length >= 2, { timeout: 30_000, what: 'a second package request' });
    const [first, second] = server.requestsOf(PKG);
    assert.ok(second.time - first.time >= 9_000, `retried after ${second.time - first.time} ms`);
    const state = await waitFor(async () => {
      const s = await dialogState(app.browser);
      return s.tip && s;
    }, { timeout: 30_000, what: 'the failure notice' });
    assert.equal(state.tip, 'Download update failed! Please check the network and try again.');
    assert.equal(server.requestsOf(PKG).length, 3);
    assert.deepEqual(fs.readFileSync(app.exe), original);
    assert.match(app.log(), /Failed to verify the update package/);
  });

  test('"Try again" downloads with progress, installs, and the application restarts from the installed file', async () => {
    const [pid] = app.pids();
    assert.ok(pid, 'the application runs');
    assert.ok(await click(app.browser, '.updater-result-confirm'));
    // The genuine package comes in four parts: the bar moves before the end.
    await waitFor(async () => {
      const p = (await dialogState(app.browser)).progress;
      return p > 0 && p < 100;
    }, { timeout: 20_000, every: 50, what: 'download progress' });
    assert.equal(server.requestsOf(PKG).length, 4);

    await waitFor(() => fs.readFileSync(app.exe).equals(packaged), { timeout: 30_000, what: 'the installed executable' });
    // The same process now runs the installed file, and has started again.
    await waitFor(() => fs.readlinkSync(`/proc/${pid}/exe`) === app.exe, { timeout: 30_000, what: 'the restart' });
    await waitFor(() => app.logLines().filter((l) => l.endsWith('Application setup completed successfully')).length === 2, {
      timeout: 30_000,
      what: 'the second start in the log',
    });
    assert.deepEqual(fs.readFileSync(`/proc/${pid}/exe`), packaged);
    assert.deepEqual(fs.readdirSync(app.dir).filter((f) => f.startsWith('.velantor-update')), []);
  });
});
