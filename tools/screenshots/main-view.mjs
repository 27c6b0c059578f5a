// Takes the README's picture of the main view: the real application under a
// display (run it under xvfb-run), a simulated KX7D2227 on a pseudo-terminal,
// its basic settings as read from the device.
//
// Run: xvfb-run -a -s "-screen 0 1920x1080x24" node tools/screenshots/main-view.mjs [out.png]
// (VELANTOR_BUILD_DIR as for the tests; writes docs/main-view.png by default)
import path from 'node:path';
import { repo, requires, waitFor } from '../../tests/lib/env.mjs';
import { App } from '../../tests/lib/app.mjs';

const why = requires('app', 'devsim', 'webdriver', 'display');
if (why) {
  console.error(why);
  process.exit(1);
}
const out = path.resolve(process.argv[2] ?? path.join(repo, 'docs', 'main-view.png'));
const app = await App.start({
  config: { locale: 'en' },
  devsim: ['--profile', path.join(repo, 'tools', 'devsim', 'profiles', 'kx7d2227.json'), '--shake-f', '0'],
});
try {
  await app.ready();
  const b = app.browser;
  const shown = (sel) => b.execute((s) => [...document.querySelectorAll(s)].some((e) => e.offsetParent !== null), sel);
  await waitFor(() => shown('.top-bar .link-state-text'), { timeout: 60_000, what: 'the main view' });
  await waitFor(
    () => b.execute(() => [...document.querySelectorAll('.el-message__content')].some((e) => e.textContent.includes('Load ok!'))),
    { timeout: 60_000, what: '"Load ok!"' },
  );
  await (await b.$('.menu-bar .menu-param')).click();
  await waitFor(() => shown('.page-area input'), { timeout: 30_000, what: 'the basic settings' });
  // Let the toast fade and the page settle.
  await new Promise((r) => setTimeout(r, 3500));
  await b.saveScreenshot(out);
  console.log(`wrote ${out}`);
} finally {
  await app.close();
}
