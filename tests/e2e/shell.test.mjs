// What the shell gives every page: key and context-menu suppression, the
// navigation lock, events between windows and the log event.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { mkdirSync, statSync } from 'node:fs';
import path from 'node:path';
import { requires } from '../lib/env.mjs';
import { App } from '../lib/app.mjs';

const skip = requires('app', 'webdriver', 'display');
let app;

before(async () => {
  if (skip) return;
  app = await App.start();
  await app.ready();
});

after(() => app?.close());

test('browser shortcuts are suppressed only with exactly their modifiers', { skip }, async () => {
  const cases = [
    [{ key: 'F3' }, true],
    [{ key: 'f', ctrlKey: true }, true],
    [{ key: 'F', ctrlKey: true, shiftKey: true }, false],
    [{ key: 'g', ctrlKey: true, shiftKey: true }, true],
    [{ key: 'F7' }, true],
    [{ key: 'I', ctrlKey: true, shiftKey: true }, true],
    [{ key: 'j', ctrlKey: true }, true],
    [{ key: 'Tab', shiftKey: true }, true],
    [{ key: 'Tab' }, false],
    [{ key: 'F5' }, true],
    [{ key: 'F5', ctrlKey: true }, true],
    [{ key: 'r', ctrlKey: true }, true],
    [{ key: 'R', ctrlKey: true }, true],
    [{ key: 'r', ctrlKey: true, altKey: true }, false],
    [{ key: 'u', ctrlKey: true }, true],
    [{ key: 'o', ctrlKey: true }, true],
    [{ key: 'p', ctrlKey: true, shiftKey: true }, true],
    [{ key: 'c', ctrlKey: true }, false],
    [{ key: 'a' }, false],
  ];
  const results = await app.browser.execute((list) => list.map(([init]) => {
    const ev = new KeyboardEvent('keydown', { ...init, bubbles: true, cancelable: true });
    document.body.dispatchEvent(ev);
    return ev.defaultPrevented;
  }), cases);
  cases.forEach(([init, expected], i) => assert.equal(results[i], expected, JSON.stringify(init)));

  const menu = await app.browser.execute(() => {
    const ev = new MouseEvent('contextmenu', { bubbles: true, cancelable: true });
    document.body.dispatchEvent(ev);
    return ev.defaultPrevented;
  });
  assert.equal(menu, true);
});

test('the page cannot navigate away from the application', { skip }, async () => {
  // The page's own routing may change the hash meanwhile; the document must stay.
  const here = () => app.browser.execute(() => ({ origin: `${location.protocol}//${location.host}`, path: location.pathname, mark: window.__stay }));
  await app.browser.execute(() => { window.__stay = 'still here'; });
  const before = await here();
  assert.deepEqual(before, { origin: 'korbi://localhost', path: before.path, mark: 'still here' });
  await app.browser.execute(() => { location.href = 'https://example.com/'; });
  // A navigation let through would replace the document (a failed load
  // included) long before this.
  for (let i = 0; i < 10; i++) {
    await new Promise((r) => setTimeout(r, 200));
    assert.deepEqual(await here(), before);
  }
});

test('events reach the page: emitted between pages and the log event', { skip }, async () => {
  const got = await app.browser.executeAsync((done) => {
    const seen = {};
    const stop1 = window.__KORBI__.listen('device_logger', (e) => { seen.event = e.payload; });
    const stop2 = window.__KORBI__.listen('log://log', (e) => {
      if (String(e.payload.message).includes('hello from the page')) seen.log = e.payload;
    });
    window.__KORBI__.emit('device_logger', { text: '*hello#' })
      .then(() => window.__KORBI__.invoke('plugin:log|log', { level: 4, message: 'hello from the page' }))
      .then(() => {
        const t = setInterval(() => {
          if (seen.event && seen.log) { clearInterval(t); stop1(); stop2(); done(seen); }
        }, 20);
      }, (e) => done({ error: String(e) }));
  });
  assert.deepEqual(got.event, { text: '*hello#' });
  assert.equal(got.log.level, 4);
  assert.match(got.log.message, /\[WARN\]\[webview\] hello from the page$/);
});

test('the page saves an encrypted file and reads it back', { skip }, async () => {
  const data = [0, 1, 2, 127, 128, 255, ...Array.from(new TextEncoder().encode('品牌 branding'))];
  // Beside the branding file, in resources beside the executable (not the
  // branding file itself: the page's branding store writes that one).
  mkdirSync(path.join(app.dir, 'resources'), { recursive: true });
  const file = path.join(app.dir, 'resources', 'page-check.dat');
  const got = await app.browser.executeAsync((bytes, filePath, done) => {
    const k = window.__KORBI__;
    k.invoke('save_data_to_encrypted_file', { data: bytes, filePath })
      .then((saved) => k.invoke('get_encrypted_file', { filePath: 'resources/page-check.dat' })
        .then((read) => done({ saved, read })))
      .catch((e) => done({ error: String(e) }));
  }, data, file);
  assert.equal(got.error, undefined, got.error);
  assert.equal(got.saved, null);
  assert.deepEqual(got.read, data);
  assert.equal(statSync(file).size, data.length + 28);
});
