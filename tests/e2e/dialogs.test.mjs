// Native dialogs wait for the user on screen, not on a thread: while several
// are open, every other command is still answered.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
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

test('open dialogs hold up no other command', { skip }, async () => {
  // More dialogs than the shell has shared workers; nobody answers them.
  const opened = await app.browser.execute(() => {
    window.__openDialogs = [];
    for (let i = 1; i <= 6; i++) {
      const kind = i % 2 ? 'message' : 'confirm';
      window.__openDialogs.push(window.__KORBI__.invoke(`plugin:dialog|${kind}`, { message: `dialog ${i}`, title: 'Velantor test' }));
    }
    return window.__openDialogs.length;
  });
  assert.equal(opened, 6);
  assert.deepEqual(await app.call('plugin:os|platform'), { ok: 'linux' });
  assert.deepEqual(await app.call('get_config_path'), { ok: `${app.dir}/config.json` });
  assert.deepEqual(await app.call('plugin:path|basename', { path: '/a/b.txt' }), { ok: 'b.txt' });
  // The dialogs are still waiting for their user.
  const settled = await app.browser.execute(async () => {
    let done = 0;
    for (const p of window.__openDialogs) p.then(() => done++, () => done++);
    await new Promise((r) => setTimeout(r, 200));
    return done;
  });
  assert.equal(settled, 0);
});
