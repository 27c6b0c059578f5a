// Self-update in the real application, one session through the whole flow:
// the build made with the test release key, an https update endpoint
// with a test certificate authority behind the proxy of the settings, and a
// package that holds a marked copy of that build's executable.
//
// At start the newer version is offered with its notes reduced to text
// markup, and the page loads nothing from another host; "Update now" meets a
// stalled transfer (retried after 10 s: the endpoint sees a second request),
// then a tampered package (refused at once, not retried: the executable is
// unchanged, and the notice says the package could not be verified); "Update
// now" again downloads the genuine package with progress, installs it and the
// application restarts from the installed file.
import { describe, test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import http from 'node:http';
import { requires, waitFor } from '../lib/env.mjs';
import { App } from '../lib/app.mjs';
import {
  MANIFEST_PATHS, UPDATE_HOST, UpdateServer, makePackage, testReleaseKey, makeTestCA, manifestFor, markedExecutable,
  sign, updaterBuild,
} from '../lib/updater.mjs';

const skip = requires('app', 'webdriver', 'display');
const PKG = '/pkg/velantor-99.0.0-linux.tar.gz';
// Hostile notes: a style that would hide the dialog's close mark and title,
// an image from another host, a form, a script and handlers.
const notes = (port) =>
  '<p class="fixed inset-0">Faster port scan</p><script>window.__notesRan = 1</script>' +
  '<img src="x" onerror="window.__notesRan = 2">' +
  '<style>.el-dialog__headerbtn, .update-dialog-title { display: none !important }</style>' +
  `<img src="http://127.0.0.1:${port}/notes.png">` +
  `<form action="http://127.0.0.1:${port}/form"><input name="pw"><button>Send</button></form>` +
  '<p onclick="window.__notesRan = 3">Click</p>';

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
  let build, ca, server, app, packaged, original, outside;
  const outsideHits = [];

  before(async () => {
    // A host outside the page: nothing may be loaded from it.
    outside = http.createServer((req, res) => {
      outsideHits.push(req.url);
      res.writeHead(200, { 'content-type': 'image/png' });
      res.end();
    });
    await new Promise((resolve) => outside.listen(0, '127.0.0.1', resolve));
    const key = testReleaseKey();
    build = updaterBuild(key);
    ca = makeTestCA();
    server = await UpdateServer.start(ca);
    packaged = markedExecutable(build.app);
    const pkg = makePackage({ velantor: packaged });
    server.manifests[MANIFEST_PATHS[0]] = manifestFor('99.0.0', `https://${UPDATE_HOST}${PKG}`, sign(key, pkg, { version: '99.0.0' }), {
      notes: notes(outside.address().port),
    });
    server.manifests[MANIFEST_PATHS[1]] = 404;
    server.packages[PKG] = { bytes: pkg, behaviours: ['stall', 'tamper', 'slow'] };
    app = await App.start({
      binary: build.app,
      env: { VELANTOR_TEST_CA_FILE: ca.caFile },
      config: { locale: 'en', proxy: `127.0.0.1:${server.proxyPort}` },
    });
    await app.ready();
    original = fs.readFileSync(app.exe);
  }, { timeout: 2 * 60_000 });

  after(async () => {
    try {
      await app?.close();
    } finally {
      await server?.stop();
      ca?.remove();
      await new Promise((resolve) => (outside ? outside.close(resolve) : resolve()));
    }
  });

  test('the newer version is offered at start, its notes reduced to text markup; nothing loads from outside', async () => {
    const state = await waitFor(async () => {
      const s = await dialogState(app.browser);
      return s.version && s;
    }, { timeout: 30_000, what: 'the update dialog' });
    assert.equal(state.version, 'V99.0.0');
    assert.match(state.notes, /<h1 class="updater-content-title">Updates<\/h1>/);
    assert.match(state.notes, /Faster port scan/);
    assert.doesNotMatch(state.notes, /script|onerror|onclick|<style|<img|<form|<input|class="fixed/i);
    assert.equal(state.ran, null);
    const shown = await app.browser.execute(() => ({
      close: [...document.querySelectorAll('.update-dialog .el-dialog__headerbtn')].some((e) => getComputedStyle(e).display !== 'none'),
      title: [...document.querySelectorAll('.update-dialog-title')].some((e) => getComputedStyle(e).display !== 'none'),
    }));
    assert.deepEqual(shown, { close: true, title: true });
    // The page's policy refuses an image from another host, however it got in.
    const loaded = await app.browser.executeAsync((port, done) => {
      const img = new Image();
      img.onload = () => done('loaded');
      img.onerror = () => done('refused');
      img.src = `http://127.0.0.1:${port}/probe.png`;
      document.body.appendChild(img);
    }, outside.address().port);
    assert.equal(loaded, 'refused');
    assert.deepEqual(outsideHits, []);
    assert.ok(server.tunnels.length > 0, 'the check went through the proxy of the settings');
  });

  test('a stalled download is retried; a tampered package is refused at once and the executable stays', async () => {
    assert.ok(await click(app.browser, '.update-dialog-now'));
    await waitFor(() => server.requestsOf(PKG).length >= 2, { timeout: 30_000, what: 'a second package request' });
    const [first, second] = server.requestsOf(PKG);
    assert.ok(second.time - first.time >= 9_000, `retried after ${second.time - first.time} ms`);
    const state = await waitFor(async () => {
      const s = await dialogState(app.browser);
      return s.tip && s;
    }, { timeout: 30_000, what: 'the failure notice' });
    assert.equal(state.tip, 'The update package could not be verified, so it was not installed. Please download the latest version manually.');
    // Not retried as if the network had failed.
    await new Promise((r) => setTimeout(r, 1000));
    assert.equal(server.requestsOf(PKG).length, 2);
    assert.deepEqual(fs.readFileSync(app.exe), original);
    assert.match(app.log(), /Failed to verify the update package/);
  });

  test('"Update now" again downloads with progress, installs, and the application restarts from the installed file', async () => {
    const [pid] = app.pids();
    assert.ok(pid, 'the application runs');
    assert.ok(await click(app.browser, '.updater-result-confirm'));
    await waitFor(async () => click(app.browser, '.update-dialog-now'), { timeout: 30_000, what: 'the "Update now" button' });
    // The genuine package comes in four parts: the bar moves before the end.
    await waitFor(async () => {
      const p = (await dialogState(app.browser)).progress;
      return p > 0 && p < 100;
    }, { timeout: 20_000, every: 50, what: 'download progress' });
    assert.equal(server.requestsOf(PKG).length, 3);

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
