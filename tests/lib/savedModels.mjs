// After "Save ok!" every field and cell of every parameter page shows what the
// device was sent, on each model with an AI or a video page: a test per model
// on one bench (bench.mjs), each model's simulated device plugged in turn. A
// cell or a channel count is edited and saved; then every form page shows
// the same, values and marks, as once the device has been read again.
//
// The models are shared among files (savedModels*.test.mjs), so that no file
// runs for long and the display lanes of the test command share them:
//
//   const skip = requires('app', 'devsim', 'webdriver', 'display');
//   savedAsShown('savedModels1', ['KX7D2227', 'HL7Y2227'], skip);
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { Bench } from './bench.mjs';
import { click, typeOver } from './screen.mjs';

/** A device of the model: the video group's profile, with what the AV screen models keep besides. */
export function profileOf(code) {
  const profile = Bench.profile('kx7d2227.json', code);
  Object.assign(profile.groups.video, { avshow: '1+2+3+4', ioshow: 'IO1,1+IO2,0' });
  return profile;
}

/** Registers the file's bench and a test per model. */
export function savedAsShown(name, models, skip) {
  let bench;
  before(async () => {
    if (!skip) bench = await Bench.start(name);
  });
  after(() => bench?.close());

  // Tests of their own, not a suite: each has its own time limit.
  for (const code of models) {
    test(`${code}: after "Save ok!" every field and cell shows what the device was sent`, { skip }, async () => {
      const { app } = bench;
      await bench.plug(profileOf(code));
      const key = await bench.speedCell();
      if (key) {
        await typeOver(app, await bench.cellInput(key), '41');
      } else {
        // No AI alarm table: one more channel, made from channel 1.
        await click(app, '.menu-bar .menu-video');
        const field = await app.browser.$('.page-area .param-form-item[data-value-key="chnnum.a"] input');
        if (await field.isExisting()) await typeOver(app, field, '3');
      }
      const frames = await bench.saveOk();
      assert.ok(frames.length > 0);
      if (key) assert.ok(frames.some((f) => /(^|#)aipas#<[^:]+:[^,]*,[^,]*,[^,]*,41,/.test(f)), frames.join('\n'));
      const saved = await bench.everyPage();

      await bench.loadDevice();
      const read = await bench.everyPage();
      for (const page of Object.keys(saved)) assert.deepEqual(read[page], saved[page], `${code}: the ${page} page; the device was sent:\n${frames.join('\n')}`);
    });
  }
}
