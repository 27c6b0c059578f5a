// The MCU upgrade exchange (the page's code, bundled for node) under pressure,
// against velantor-devsim's MCU mode through velantor-harness: a device that
// answers late, repeats requests (the copy arrives while the answer to the
// first is being written), asks again for a piece left unanswered, and
// restarts before the answer to the file information is read, and one that
// asks for the file before answering its announcement, late or never. Every upgrade
// must reach the device whole and end in success; a piece left unanswered
// through the device's six tries ends it with "request unanswered".
//
// Run: node --test tests/page/mcu.test.mjs
import { describe, test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { requires } from '../lib/env.mjs';
import { Devsim } from '../lib/devsim.mjs';
import { Harness } from '../lib/harness.mjs';
import { bundlePage } from '../lib/page.mjs';

const skip = requires('harness', 'devsim', 'page');
const SIZE = 24 * 1024;

describe('MCU upgrade exchange under pressure', { skip }, () => {
  let page;
  let work;
  const image = Buffer.alloc(SIZE);
  for (let i = 0; i < SIZE; i++) image[i] = (i * 31 + (i >> 7)) & 0xff;

  before(async () => {
    work = fs.mkdtempSync(path.join(os.tmpdir(), 'velantor-mcu-pressure-'));
    page = await bundlePage('src/mcu/nodeEntry.ts');
    page.setActivePinia(page.createPinia());
    await page.startDeviceLink();
  });
  after(() => {
    if (work) fs.rmSync(work, { recursive: true, force: true });
  });

  /** One upgrade as the mode runs it (connected, its listeners and heartbeat on the port); gives what it saw. */
  async function upgrade(args) {
    const out = path.join(work, 'received.bin');
    fs.rmSync(out, { force: true });
    const sim = await Devsim.start(['--mcu', '--mcu-out', out, '--time-limit', '120', ...args]);
    const h = await Harness.start({ env: { VELANTOR_EXTRA_SERIAL_PORTS: sim.endpoint }, keepEvents: false });
    const listeners = new Map();
    const statuses = [];
    let stopWatch = () => {};
    try {
      page.setShell(h.shell());
      const data = page.resetUpgradeData();
      const store = page.useMcuUpgradeStoreHook();
      store.setUpgradeStatus(page.MCU_UPGRADE_STATUS.READY);
      page.request.setInstance('serialport');
      await page.request.open({ portName: sim.endpoint });
      const { handleUpgradeData } = page.useMcuUpgradeData();
      let lost = false;
      await page.installMcuListeners(listeners, () => (lost = true), { log: page.useMcuLog(data), handleUpgradeData });
      statuses.push(store.upgradeStatus);
      stopWatch = page.watch(() => store.upgradeStatus, (s) => statuses.push(s), { flush: 'sync' });
      page.setUpgradeFileData(new Uint8Array(image), data);
      const t0 = Date.now();
      await page.startOrStopUpgrade();
      const ended = () =>
        [page.MCU_UPGRADE_STATUS.SUCCESS, page.MCU_UPGRADE_STATUS.FAILED].includes(store.upgradeStatus) &&
        data.upgradeFlowStatus === page.UPGRADE_FLOW_STATUS.IDLE;
      while (!ended() && !lost && Date.now() - t0 < 90_000) await new Promise((r) => setTimeout(r, 5));
      // The answer to the result is written before the mode reports it; the
      // simulator may record it a moment later.
      const answeredResult = () => sim.transcript().some((t) => /^resp:OK#upgradeResult:(success|fail)/.test(t.frame));
      const t1 = Date.now();
      while (ended() && !answeredResult() && Date.now() - t1 < 3000) await new Promise((r) => setTimeout(r, 5));
      const frames = sim.transcript().map((t) => t.frame);
      return {
        statuses,
        lost,
        flow: data.upgradeFlowStatus,
        received: fs.existsSync(out) ? fs.readFileSync(out) : null,
        results: frames.filter((f) => f.startsWith('resp:OK#upgradeResult:')),
        answers: frames.filter((f) => f.startsWith('resp:OK#fileData:')).length,
      };
    } finally {
      stopWatch();
      for (const stop of listeners.values()) stop();
      await page.request.close().catch(() => {});
      await h.stop();
      await sim.stop();
    }
  }

  const cases = [
    // Late requests and a late answer to the file information (read after the transfer began).
    ['late answers', ['--mcu-slice', '1024', '--delay-key', 'filedata=25', '--delay-key', 'fileinfo=700', '--mcu-retry', '1500']],
    // Every other request twice in a row, pieces asked again after 200 ms.
    ['repeated requests', ['--mcu-slice', '512', '--mcu-repeat', '2', '--mcu-retry', '200']],
    // A restart reported before the answer to the file information is read.
    [
      'an early restart',
      ['--mcu-slice', '1024', '--delay-key', 'fileinfo=700', '--mcu-restart-at', '2048', '--mcu-restart-silence', '800', '--mcu-retry', '1500'],
    ],
    // The device asks for the pieces at once and answers the file information
    // only after the page's time limit for it (5 s), or never: its asking
    // says it took the file, and the transfer (some 7 s) goes on past that limit.
    ['a file information answered after its time limit', ['--mcu-slice', '1024', '--delay-key', 'filedata=300', '--mcu-fileinfo-late', '6500', '--mcu-retry', '1500']],
    ['a file information never answered', ['--mcu-slice', '1024', '--delay-key', 'filedata=300', '--mcu-fileinfo-silent', '--mcu-retry', '1500']],
  ];

  for (const [what, args] of cases) {
    test(`${what}: the image arrives whole and the upgrade succeeds`, async () => {
      const r = await upgrade(args);
      const seen = JSON.stringify({ ...r, received: r.received?.length ?? null });
      assert.equal(r.lost, false, seen);
      assert.deepEqual(r.results.at(-1), 'resp:OK#upgradeResult:success,md5 ok', seen);
      assert.ok(r.received?.equals(image), seen);
      assert.equal(r.statuses.at(-1), page.MCU_UPGRADE_STATUS.SUCCESS, seen);
      assert.equal(r.flow, page.UPGRADE_FLOW_STATUS.IDLE, seen);
      // No late answer set the transfer back: upgrading comes once, before any restart.
      const upgrading = r.statuses.filter((s) => s === page.MCU_UPGRADE_STATUS.UPGRADING).length;
      assert.ok(upgrading <= 1, seen);
      const restarting = r.statuses.indexOf(page.MCU_UPGRADE_STATUS.RESTARTING);
      if (restarting >= 0) assert.ok(!r.statuses.slice(restarting).includes(page.MCU_UPGRADE_STATUS.UPGRADING), seen);
    });
  }
});
