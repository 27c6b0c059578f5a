// The MCU firmware upgrade in the real application against the simulated
// device's MCU mode: the firmware button finds the device by the MCU
// handshake, a 64 KiB image goes over piece by piece (the device restarts
// half-way and the transfer goes on after it), arrives byte-identical, and a
// second upgrade is stopped part-way with the stop command.
import { describe, test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import crypto from 'node:crypto';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { requires, waitFor } from '../lib/env.mjs';
import { App } from '../lib/app.mjs';
import { recordBars, recordedBars } from '../lib/bars.mjs';
import { unreadable } from '../lib/look.mjs';
import { flow, untilDevice } from '../lib/link.mjs';

const skip = requires('app', 'webdriver', 'display', 'devsim');

const SIZE = 64 * 1024;
const WAIT = { timeout: 30000, every: 100 };

/** What the checks read from the page: route, MCU status, progress, the shown device and the upgrade log. */
function mcuState(browser) {
  return browser.execute(() => {
    const pinia = document.querySelector('#app')?.__vue_app__?.config.globalProperties.$pinia;
    const store = pinia?._s.get('mcuUpgrade');
    const router = document.querySelector('#app')?.__vue_app__?.config.globalProperties.$router;
    const text = (sel) => document.querySelector(sel)?.textContent?.replace(/\s+/g, ' ').trim() ?? '';
    return {
      route: router?.currentRoute.value.path,
      status: store?.upgradeStatus,
      progress: text('.upgrade-progress'),
      filePath: document.querySelector('.file-path input')?.value ?? '',
      button: text('.start-stop'),
      page: document.body.textContent.replace(/\s+/g, ' '),
    };
  });
}

describe('MCU firmware upgrade', { skip }, () => {
  let app;
  let work;
  let image;
  let received;

  // Waits on the device: fails as soon as the MCU mode loses it (see link.mjs).
  async function until(what, check) {
    let last;
    try {
      return await untilDevice(app, async () => {
        last = await mcuState(app.browser);
        return check(last) && last;
      }, { ...WAIT, what });
    } catch (e) {
      throw new Error(`${e.message}\nlast state: ${JSON.stringify({ ...last, page: last?.page.slice(0, 600) })}`);
    }
  }

  /** Waits until the device has received what `check(frames)` looks for. */
  const deviceGot = (what, check) => untilDevice(app, () => check(frames()), { ...WAIT, what });

  // Each test goes on from where the one before left the upgrade.
  const step = flow();

  async function click(selector) {
    const el = await app.browser.$(selector);
    await el.waitForClickable({ timeout: 30_000 });
    await el.click();
  }

  /** Closes the result box the upgrade's end shows. */
  async function closeResultBox() {
    const ok = await app.browser.$(`//div[contains(@class,'alert-message')]/following-sibling::button[normalize-space(.)='Confirm']`);
    await ok.waitForClickable({ timeout: 30_000 });
    await ok.click();
    await ok.waitForDisplayed({ timeout: 30_000, reverse: true });
  }

  const frames = () => app.devsim.transcript().map((t) => t.frame);

  before(async () => {
    work = fs.mkdtempSync(path.join(os.tmpdir(), 'velantor-mcu-e2e-'));
    image = crypto.randomBytes(SIZE);
    fs.writeFileSync(path.join(work, 'firmware.bin'), image);
    received = path.join(work, 'received.bin');
    app = await App.start({
      config: { locale: 'en' },
      devsim: [
        '--mcu',
        '--mcu-shake', 'TRK100,V2.1.0,STM32F4,DEV0001,861234567890123,P3',
        '--mcu-slice', '1024',
        '--mcu-restart-at', String(SIZE / 2),
        // Silent for half the page's heartbeat limit (3 s): a silence as
        // long as the limit is a lost link on a busy machine.
        '--mcu-restart-silence', '1500',
        '--mcu-out', received,
        // Paced, so the stop lands in the middle of the second transfer.
        '--delay-key', 'filedata=40',
        '--time-limit', '300',
      ],
    });
    await app.ready();
    // The native file dialog answers with the image (the dialog itself cannot be driven here).
    await app.browser.execute((file) => {
      const shell = window.__KORBI__;
      const real = shell.invoke.bind(shell);
      shell.invoke = (cmd, args) => (cmd === 'plugin:dialog|open' ? Promise.resolve(file) : real(cmd, args));
    }, path.join(work, 'firmware.bin'));
  });

  after(async () => {
    await app?.close();
    if (work) fs.rmSync(work, { recursive: true, force: true });
  });

  test('the firmware button finds the device by the MCU handshake and shows it', step(async () => {
    await click('.title-bar .mcu-button');
    const s = await until('ready on /mcu/main', (x) => x.route === '/mcu/main' && x.status === 'ready');
    for (const v of ['TRK100', 'V2.1.0', 'STM32F4', 'DEV0001', '861234567890123']) assert.match(s.page, new RegExp(v));
    assert.ok(frames().some((f) => /^MCUShake#?/i.test(f)), frames().slice(0, 5).join(' | '));
    // The heartbeat keeps going while the device waits.
    await deviceGot('the heartbeat', (all) => all.some((f) => /^MCUTool/i.test(f)));
  }));

  test('a 64 KiB image arrives byte-identical, going on after the device restarts half-way', step(async () => {
    await click('.mcu-upgrade-panel .select-file');
    await until('the file chosen', (x) => x.filePath.endsWith('firmware.bin'));
    await recordBars(app.browser, '.mcu-upgrade-panel .upgrade-progress');
    await click('.mcu-upgrade-panel .start-stop');
    const md5 = crypto.createHash('md5').update(image).digest('hex');
    await deviceGot('the file announced', (all) => all.some((f) => f === `fileinfo#${md5},${SIZE}`));
    await until('the restart reported', (x) => x.status === 'restarting');
    // The result box (the status moves on to ready again at once).
    await until('the upgrade succeeded', (x) => /Device upgrade successful/.test(x.page));
    await waitFor(() => fs.existsSync(received), { ...WAIT, what: 'the received image' });
    assert.ok(fs.readFileSync(received).equals(image), 'the device received the image as it is');

    const all = frames();
    const answers = all.filter((f) => /^resp:OK#fileData:/.test(f));
    // Every slice once, in order, and the restart and the result acknowledged.
    assert.deepEqual(
      answers.map((f) => Number(f.split(':')[2].split(',')[0])),
      Array.from({ length: SIZE / 1024 }, (_, i) => i * 1024),
    );
    assert.ok(all.includes('resp:OK#upgradeResult:restart,rebooting'), 'restart acknowledged');
    assert.ok(all.includes('resp:OK#upgradeResult:success,md5 ok'), 'result acknowledged');
    // The bar filled as the device asked for the file, its number readable,
    // and it stays full after the success.
    const seen = await recordedBars(app.browser, '.mcu-upgrade-panel .upgrade-progress');
    const show = JSON.stringify(seen.slice(-10));
    for (const e of seen) {
      assert.equal(e.width, e.value, show);
      assert.equal(e.text, `${e.value}%`, show);
    }
    assert.ok(seen.filter((e) => e.value > 0 && e.value < 100).length >= 10, `the bar hardly moved: ${show}`);
    assert.deepEqual(seen.at(-1), { ...seen.at(-1), value: 100, width: 100, text: '100%' }, show);
    assert.deepEqual(await unreadable(app, '.mcu-upgrade-panel .upgrade-progress'), []);
    await closeResultBox();
    assert.equal((await recordedBars(app.browser, '.mcu-upgrade-panel .upgrade-progress')).at(-1).value, 100);
  }));

  test('a second upgrade is stopped part-way with the stop command', step(async () => {
    fs.rmSync(received, { force: true });
    const before = frames().length;
    await click('.mcu-upgrade-panel .start-stop');
    await deviceGot('a few slices of the second transfer', (all) => all.slice(before).filter((f) => /^resp:OK#fileData:/.test(f)).length >= 3);
    await click('.mcu-upgrade-panel .start-stop');
    // Stopped, and (the device still being there) ready for the next upgrade at once.
    const s = await until('stopped', (x) => /Start Upgrade/.test(x.button) && x.status === 'ready');
    assert.match(app.log(), /MCU upgrade status changing from upgrading to stopped/);
    const after = frames().slice(before);
    assert.ok(after.includes('upgradeCtrl#stop'), after.slice(-5).join(' | '));
    // Nothing more of the file goes out once the device took the stop: the
    // link goes on with its heartbeat (sent every 500 ms), and only that.
    const stopAt = before + after.indexOf('upgradeCtrl#stop');
    await deviceGot('two heartbeats after the stop', (all) => all.slice(stopAt + 1).filter((f) => /^MCUTool/i.test(f)).length >= 2);
    const late = frames().slice(stopAt + 1).filter((f) => /^resp:OK#fileData:/.test(f));
    assert.ok(late.length <= 1, `slices after the stop: ${late.length}`);
    assert.equal(fs.existsSync(received), false, 'the stopped image is not complete on the device');
    assert.doesNotMatch(s.progress, /100%/);
  }));
});
