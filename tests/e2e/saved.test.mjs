// What a save writes is what the screen shows, in the real application against
// simulated devices plugged in turn on one port. A value an AI table's cell
// refuses is marked at the cell, stays through "Save to device", which writes
// nothing, and once mended is written as shown; so are a parameter file's
// refused values and text the device's encoding cannot carry. A KL7P2229's AV
// screen of three panes, which no layout offers, is shown as three with the
// warning at the card; enlarged to six panes with one chosen it goes to the
// device as six panes and comes back as six. A KZ742227 reporting wake-up times its pickers
// cannot show ("24:00", "7:5") and a text GBK cannot decode shows them as
// reported with warnings, and a time cleared leaves the warning at once; a
// save writes everything but that text, counted as
// not saved; and a parameter file's server and port with spaces around them
// are refused at their fields, nothing written. A KX7D2227 whose AI alarm name
// and second server address hold a byte GBK does not decode says so at every
// field and cell of those keys as it loads; a change beside that text is
// refused by the field that holds it, and once mended (or the change undone)
// the warnings of its key follow at once; the mended key is written, the
// untouched key left unwritten by name. The channels a KX7D2227's video
// table makes up beyond the two it reports are nobody's change: with a
// channel name GBK does not decode, a save writes a change made elsewhere
// and leaves the channels unwritten by name, and a data rate chosen in the
// table is refused by that name. (savedModels*.test.mjs: after a save,
// every model's pages show what the device was sent.)
// lane seconds: 72
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { requires } from '../lib/env.mjs';
import { Bench } from '../lib/bench.mjs';
import { flow, untilDevice, untilPage } from '../lib/link.mjs';
import { click, closeToasts, fieldError, toastMatching, typeOver } from '../lib/screen.mjs';

const skip = requires('app', 'devsim', 'webdriver', 'display');
const WAIT = 30_000;
const DEVICE_WAIT = 60_000;

let bench;
let app;

before(async () => {
  if (skip) return;
  bench = await Bench.start('saved');
  app = bench.app;
});

after(() => bench?.close());

const step = flow();

test('a number an AI table cell refuses is marked there and stops the save; mended, it is written as shown', { skip }, step(async () => {
  await bench.plug(Bench.profile('kx7d2227.json'));
  // A KX7D2227's first AI alarm's minimum speed: the first such cell a hand can type in.
  const key = await bench.speedCell();
  assert.equal(key, 'aipas.adas.1.4');
  await typeOver(app, await bench.cellInput(key), '3#0');
  await untilPage(app, async () => (await bench.cellMark(key)) === 'Please enter a number', { timeout: WAIT, what: 'the mark at the cell' });

  assert.equal(await bench.refusedSave(), 'AI Settings › adas › FCW › Minimum speed(km/h)');
  // The check before the save kept the refusal at the cell.
  assert.equal(await bench.cellMark(key), 'Please enter a number');
  assert.equal(await (await bench.cellInput(key)).getValue(), '3#0');

  await typeOver(app, await bench.cellInput(key), '35');
  await untilPage(app, async () => (await bench.cellMark(key)) === '', { timeout: WAIT, what: 'no mark at the cell' });
  const frames = await bench.saveOk();
  assert.ok(frames.some((f) => /(^|#)aipas#<adas:FCW,1,1,35,2,5,2\+/.test(f)), frames.join('\n'));
  assert.equal(await (await bench.cellInput(key)).getValue(), '35');
}));

test('a file\'s channel count and sensitivity the checks refuse are marked, and the count builds no channel; mended, the save writes them', { skip }, step(async () => {
  const lines = await bench.fileOfDevice('device.cfg');
  const chnnum = lines.findIndex((l) => l.startsWith('*chnnum#'));
  assert.ok(chnnum > 1, lines.join('\n'));
  lines[chnnum] = '*chnnum#20,8*';
  // And a sensitivity the device does not offer (it offers 1, 2 and 3).
  const aipas = lines.findIndex((l) => l.startsWith('*aipas#'));
  lines[aipas] = lines[aipas].replace('FCW,1,1,35,2,', 'FCW,1,1,35,9,');
  assert.match(lines[aipas], /FCW,1,1,35,9,/);
  const file = path.join(bench.work, 'twenty.cfg');
  fs.writeFileSync(file, lines.join('\n'));
  const told = await bench.loadFile(file, /^Loaded the file, but the checks refused 2 of its values; mend them before saving: (.+)$/);
  assert.equal(told[1], 'AI Settings › adas › FCW › Sensitivity, Video Settings › Number of channels');
  await click(app, '.menu-bar .menu-ai');
  await untilPage(app, async () => (await bench.cellMark('aipas.adas.1.5')) === '"9" is not one of the choices (1, 2, 3)', {
    timeout: WAIT,
    what: 'the mark at the sensitivity cell',
  });

  // The table keeps the two channels of the count the forms hold; no record is made for twenty.
  await click(app, '.menu-bar .menu-video');
  await untilPage(app, async () => (await fieldError(app, 'chnnum.a')) === 'Please enter a value from 1 to 8', { timeout: WAIT, what: 'the mark at the count' });
  assert.equal(await (await bench.fieldInput('chnnum.a')).getValue(), '20');
  const s = await bench.state();
  assert.deepEqual(Object.keys(s.param.videop).filter((k) => k !== 'str'), ['1', '2']);
  assert.equal(await app.browser.execute(() => document.querySelectorAll('.page-area .video-channel-table tbody tr').length), 2);
  assert.equal(await bench.refusedSave(), 'AI Settings › adas › FCW › Sensitivity, Video Settings › Number of channels');

  await typeOver(app, await bench.fieldInput('chnnum.a'), '2');
  await untilPage(app, async () => (await fieldError(app, 'chnnum.a')) === '', { timeout: WAIT, what: 'no mark at the count' });
  assert.equal(await bench.refusedSave(), 'AI Settings › adas › FCW › Sensitivity');
  // The sensitivity chosen among the device's own.
  await click(app, '.menu-bar .menu-ai');
  await click(app, '.page-area .param-cell[data-value-key="aipas.adas.1.5"] .el-select');
  await click(app, '.el-select-dropdown:not([style*="display: none"]) .el-select-dropdown__item:nth-child(3)');
  await untilPage(app, async () => (await bench.cellMark('aipas.adas.1.5')) === '', { timeout: WAIT, what: 'no mark at the sensitivity cell' });
  const frames = await bench.saveOk();
  assert.ok(frames.some((f) => /(^|#)aipas#<adas:FCW,1,1,35,3,/.test(f)), frames.join('\n'));
  assert.ok(frames.some((f) => /(^|#)videop#CH1,512,1024\+CH2,512,1024$/.test(f)), frames.join('\n'));
  assert.ok(frames.some((f) => /(^|#)chnnum#2$/.test(f)), frames.join('\n'));
}));

test('text the device\'s encoding cannot carry is refused at its field, typed or from a file that was not UTF-8', { skip }, step(async () => {
  await click(app, '.menu-bar .menu-param');
  // The driver types no Hangul: the text goes in as a paste would put it.
  const input = await bench.fieldInput('apn.b');
  await input.click();
  await app.browser.execute((el) => {
    el.value = 'us한er';
    el.dispatchEvent(new Event('input', { bubbles: true }));
    el.dispatchEvent(new Event('change', { bubbles: true }));
  }, input);
  await app.browser.keys(['Tab']);
  await untilPage(app, async () => (await fieldError(app, 'apn.b')) === 'This character cannot be sent to the device: 한 (U+D55C)', {
    timeout: WAIT,
    what: 'the mark at APN user name',
  });
  assert.equal(await bench.refusedSave(), 'Basic Settings › GPRS Settings › APN user name');
  await typeOver(app, await bench.fieldInput('apn.b'), 'user');
  await untilPage(app, async () => (await fieldError(app, 'apn.b')) === '', { timeout: WAIT, what: 'no mark at APN user name' });

  // A file an editor saved in GBK: its Chinese user name reads as replacement characters.
  const lines = await bench.fileOfDevice('utf8.cfg');
  const apn = lines.findIndex((l) => l.startsWith('*apn#'));
  lines[apn] = '*apn#cmnet,用户,secret,1*';
  const file = path.join(bench.work, 'gbk.cfg');
  const gbk = new TextEncoder().encode(lines.join('\n'));
  // 用户 in GBK is D3 C3 BB A7.
  const text = Buffer.from(gbk).toString('latin1').replace(Buffer.from('用户').toString('latin1'), '\xd3\xc3\xbb\xa7');
  fs.writeFileSync(file, Buffer.from(text, 'latin1'));
  const told = await bench.loadFile(file, /^Loaded the file, but the checks refused 1 of its values; mend them before saving: (.+)$/);
  assert.equal(told[1], 'Basic Settings › GPRS Settings › APN user name');
  await untilPage(app, async () => (await fieldError(app, 'apn.b')) === 'This character cannot be sent to the device: a character that could not be read (U+FFFD)', {
    timeout: WAIT,
    what: 'the mark at APN user name',
  });
  assert.equal(await bench.refusedSave(), 'Basic Settings › GPRS Settings › APN user name');
}));



test('an AV screen of three panes is shown as reported with its warnings; six panes with the first chosen are written as six, and read back as six', { skip }, step(async () => {
  const kl7p = Bench.profile('kx7d2227.json', 'KL7P2229');
  // Three panes, which no layout offers; the first shows a channel beyond the device's two.
  Object.assign(kl7p.groups.video, { avshow: '3+1+2', ioshow: 'IO1,1+IO2,0' });
  await bench.plug(kl7p);
  await click(app, '.menu-bar .menu-video');
  await untilPage(app, async () => (await bench.cellMark('avshow.len')) !== '', { timeout: WAIT, what: 'the warning at the pane layouts' });
  assert.equal(await bench.cellMark('avshow.len'), 'Kept as the device reports it, though: "3" is not one of the choices (1, 2, 4, 6, 8)');
  assert.deepEqual(await bench.texts('.avshow-pane .avshow-pane-number'), ['1', '2', '3']);
  assert.deepEqual(await bench.texts('.avshow-option.active-item'), []);
  assert.equal(await bench.cellMark('avshow.1'), 'Kept as the device reports it, though: "3" is not one of the choices (1, 2)');
  assert.deepEqual((await bench.state()).param.avshow, { str: '3+1+2', len: 3, 1: '3', 2: '1', 3: '2' });

  await click(app, '.page-area .avshow-option:nth-child(4)');
  assert.equal((await bench.texts('.avshow-option.active-item'))[0], 'Six Scene');
  await untilPage(app, async () => (await bench.texts('.avshow-pane')).length === 6, { timeout: WAIT, what: 'six panes' });
  await untilPage(app, async () => (await bench.cellMark('avshow.len')) === '', { timeout: WAIT, what: 'no warning at the pane layouts' });
  // Pane 1 still shows the device's channel: its warning stays.
  assert.equal(await bench.cellMark('avshow.1'), 'Kept as the device reports it, though: "3" is not one of the choices (1, 2)');
  await click(app, '.page-area .param-cell[data-value-key="avshow.1"] .el-select');
  await click(app, '.el-select-dropdown:not([style*="display: none"]) .el-select-dropdown__item:nth-child(2)');
  await bench.until((s) => s.param?.avshow?.['1'] === '2', 'CH2 in pane 1');

  // (a channel is shown in one pane only: pane 3 gave CH2 up)
  const { frames } = await bench.save(/^Save ok!$/);
  assert.ok(frames.some((f) => /(^|#)avshow#2\+1\+\+\+\+$/.test(f)), frames.join('\n'));

  await bench.loadDevice();
  await bench.until((s) => s.param?.avshow?.len === 6, 'six panes read back');
  await untilPage(app, async () => (await bench.texts('.avshow-pane')).length === 6, { timeout: WAIT, what: 'six panes shown after the load' });
  assert.equal((await bench.texts('.avshow-option.active-item'))[0], 'Six Scene');
  const pane1 = await bench.texts('.param-cell[data-value-key="avshow.1"] .el-select__selected-item:not(.is-transparent)');
  assert.deepEqual(pane1.filter(Boolean), ['CH2']);
}));

test('wake-up times the pickers cannot show are shown as reported and named; one cleared, the save writes the other', { skip }, step(async () => {
  const kz74 = Bench.profile('kz742227.json');
  kz74.groups.param.workmode = '2,600,24:00+7:5';
  // A user name with a byte GBK does not decode: the page reads U+FFFD.
  kz74.groups.param.apn = 'cmnet,us~FF~er,';
  kz74.faults = { wire_bytes: { '~FF~': 'ff' } };
  await bench.plug(kz74);
  const s = await bench.state();
  assert.equal(s.param.workmode.c, '24:00+7:5');
  assert.equal(s.param.apn.b, 'us\uFFFDer');

  await click(app, '.menu-bar .menu-param');
  await untilPage(app, async () => (await bench.texts('.alarm-clock-kept')).length === 2, { timeout: WAIT, what: 'the times as text' });
  assert.deepEqual(await bench.texts('.alarm-clock-kept'), ['24:00', '7:5']);
  assert.equal(
    await bench.fieldWarning('workmode.c'),
    'Kept as the device reports it, though: "24:00" is not a time of the form HH:mm; "7:5" is not a time of the form HH:mm',
  );
  assert.equal(await bench.fieldWarning('apn.b'), 'Not written: the device\'s own text holds a character that cannot be sent back to it: a character that could not be read (U+FFFD)');

  await click(app, '.page-area .alarm-clock-row:nth-child(2) .alarm-clock-clear');
  await bench.until((st) => st.param?.workmode?.c === '24:00+', 'alarm clock 2 cleared');
  // The warning names only the time still the device's, at once.
  const kept = 'Kept as the device reports it, though: "24:00" is not a time of the form HH:mm';
  await untilPage(app, async () => (await bench.fieldWarning('workmode.c')) === kept, { timeout: WAIT, what: 'the warning without the cleared time' });
  const { told, frames } = await bench.save(/^Saved (\d+) of (\d+) parameters\./);
  assert.equal(Number(told[1]), Number(told[2]) - 1, told[0]);
  assert.ok(frames.some((f) => /(^|#)workmode#2,600,24:00$/.test(f)), frames.join('\n'));
  assert.ok(!frames.some((f) => /(^|#)apn#/.test(f)), frames.join('\n'));
  const after = await bench.state();
  assert.deepEqual(after.error && [after.error.content, after.error.count], ['Save Device: Basic Settings › GPRS Settings › APN user name', 1]);
  assert.equal(after.param.apn.b, 'us\uFFFDer');
  assert.equal(await bench.fieldWarning('apn.b'), 'Not written: the device\'s own text holds a character that cannot be sent back to it: a character that could not be read (U+FFFD)');
  assert.deepEqual(await bench.texts('.alarm-clock-kept'), ['24:00']);
  await closeToasts(app);
}));

test('a parameter file\'s server and port with spaces around them are refused at their fields; the save writes nothing', { skip }, step(async () => {
  const file = path.join(bench.work, 'spaces.cfg');
  bench.answer(file);
  await click(app, '.top-bar .action-saveFile');
  await toastMatching(app, /^Save file success$/);
  const text = fs.readFileSync(file, 'utf8');
  assert.match(text, /^\*tcp1#[^*\n]*\*$/m);
  fs.writeFileSync(file, text.replace(/^\*tcp1#[^*\n]*\*$/m, '*tcp1#trail.example.invalid ,7804 *'));

  await closeToasts(app);
  bench.answer(file);
  await click(app, '.top-bar .action-loadFile');
  const told = await toastMatching(app, /^Loaded the file, but the checks refused (\d+) of its values; mend them before saving: (.+)$/);
  assert.equal(told[1], '2');
  assert.match(told[2], /Server address.*Server port/);
  await untilPage(app, async () => (await fieldError(app, 'tcp1.b')) !== '', { timeout: WAIT, what: 'the mark at the server port' });
  assert.equal(await fieldError(app, 'tcp1.a'), 'No spaces at the start or end');
  assert.equal(await fieldError(app, 'tcp1.b'), 'No spaces before or after a number');
  const values = await app.browser.execute(() =>
    ['tcp1.a', 'tcp1.b'].map((k) => document.querySelector(`.page-area .param-form-item[data-value-key="${k}"] input`)?.value),
  );
  assert.deepEqual(values, ['trail.example.invalid ', '7804 ']);

  await closeToasts(app);
  const mark = bench.sim.transcript().length;
  await click(app, '.top-bar .action-saveDevice');
  const refused = await toastMatching(app, /^Validation failed: nothing was saved\. Mend the refused values first: (.+)$/);
  assert.equal(refused[1], told[2]);
  // The heartbeat goes on; nothing is set meanwhile.
  const seen = bench.sim.transcript().length;
  await untilDevice(app, () => bench.sim.transcript().length >= seen + 3, { timeout: DEVICE_WAIT, what: 'three more frames at the device' });
  assert.deepEqual(bench.sim.setFrames(mark), []);
}));

test('the device\'s text that cannot be sent back is said at every field and cell of its key as it loads; a change beside it is refused by name until mended', { skip }, step(async () => {
  const kx7d = Bench.profile('kx7d2227.json');
  // A byte GBK does not decode in an AI alarm's name and in the second server's address.
  kx7d.groups.ai.aipas = '<adas:FCW,1,1,30,2,5,2+LDW,1,0,60,2,5,1><dms:Sm~FF~ke,1,1,20,2,5,3>';
  kx7d.groups.param.tcp2 = 'back~FF~up.example.com,7701';
  kx7d.faults = { wire_bytes: { '~FF~': 'ff' } };
  await bench.plug(kx7d);
  const smoke = 'Sm\uFFFDke';
  const notWritten = 'Not written: the device\'s own text holds a character that cannot be sent back to it: a character that could not be read (U+FFFD)';
  const beside = (field) => `Not written while ${field} holds the device's own text with a character that cannot be sent back to it: a character that could not be read (U+FFFD)`;
  const held = (field) => `Nothing is saved until ${field} is mended: it holds the device's own text with a character that cannot be sent back to it: a character that could not be read (U+FFFD)`;
  const heldFixed = (field) =>
    `Nothing is saved while ${field} holds the device's own text with a character that cannot be sent back to it: a character that could not be read (U+FFFD). It cannot be edited here: undo the changes beside it, or use "Load from device"`;

  // Said at its place as it loads, before any save: the text's own field or cell, and every other of its key.
  await click(app, '.menu-bar .menu-param');
  await untilPage(app, async () => (await bench.fieldWarning('tcp2.a')) !== '', { timeout: WAIT, what: 'the warning at Server 2 address' });
  assert.equal(await bench.fieldWarning('tcp2.a'), notWritten);
  assert.equal(await bench.fieldWarning('tcp2.b'), beside('Server 2 address'));
  await click(app, '.menu-bar .menu-ai');
  await untilPage(app, async () => (await bench.cellMark('aipas.dms.1.1')) !== '', { timeout: WAIT, what: 'the warning at the alarm name' });
  assert.equal(await bench.cellMark('aipas.dms.1.1'), notWritten);
  assert.equal(await bench.cellMark('aipas.dms.1.4'), beside(`${smoke} › Type`));
  assert.equal(await bench.cellMark('aipas.adas.2.4'), beside(`dms › ${smoke} › Type`));

  // LDW's minimum speed and Server 2's port changed: refused by the places that hold the device's text.
  await typeOver(app, await bench.cellInput('aipas.adas.2.4'), '67');
  await click(app, '.menu-bar .menu-param');
  await typeOver(app, await bench.fieldInput('tcp2.b'), '7711');
  await bench.until((s) => s.param?.tcp2?.b === '7711' && s.param?.aipas?.adas?.['2']?.['4'] === '67', 'the two changes in the forms');
  assert.equal(await bench.refusedSave(), `Basic Settings › GPRS Settings › Server 2 address, AI Settings › dms › ${smoke} › Type`);
  assert.match(await fieldError(app, 'tcp2.a'), /^The device's own text holds a character that cannot be sent back to it: a character that could not be read \(U\+FFFD\)\. /);
  // The changed port says that nothing is saved until the address is mended.
  assert.equal(await bench.fieldWarning('tcp2.b'), held('Server 2 address'));
  await closeToasts(app);

  // The address mended and the minimum speed put back: Server 2 is written, the alarms left as the device has them, by name.
  await typeOver(app, await bench.fieldInput('tcp2.a'), 'backup.example.com');
  // Nothing holds Server 2 back any more: its port says so at once, and the address is no longer refused.
  await untilPage(app, async () => (await bench.fieldWarning('tcp2.b')) === '', { timeout: WAIT, what: 'no warning at Server 2 port' });
  assert.equal(await fieldError(app, 'tcp2.a'), '');
  await click(app, '.menu-bar .menu-ai');
  // The changed minimum speed: nothing is saved while the alarm name, which nobody can edit, holds the key.
  await untilPage(app, async () => (await bench.cellMark('aipas.adas.2.4')) !== '', { timeout: WAIT, what: 'the mark at LDW\'s minimum speed' });
  assert.equal(await bench.cellMark('aipas.adas.2.4'), heldFixed(`dms › ${smoke} › Type`));
  await typeOver(app, await bench.cellInput('aipas.adas.2.4'), '60');
  // The change beside the alarm name undone: the name is the device's again, left unwritten, not refused.
  await untilPage(app, async () => (await bench.cellMark('aipas.dms.1.1')) === notWritten, { timeout: WAIT, what: 'the warning back at the alarm name' });
  await bench.until((s) => s.param?.tcp2?.a === 'backup.example.com' && s.param?.aipas?.adas?.['2']?.['4'] === '60', 'the address mended, the speed put back');
  const { told, frames } = await bench.save(/^Saved (\d+) of (\d+) parameters\./);
  assert.equal(Number(told[1]), Number(told[2]) - 1, told[0]);
  assert.ok(frames.some((f) => /(^|#)tcp2#backup\.example\.com,7711$/.test(f)), frames.join('\n'));
  assert.ok(!frames.some((f) => /(^|#)aipas#/.test(f)), frames.join('\n'));
  const after = await bench.state();
  assert.deepEqual(after.error && [after.error.content, after.error.count], [`Save Device: AI Settings › dms › ${smoke} › Type`, 1]);
  assert.equal(await bench.cellMark('aipas.dms.1.1'), notWritten);
  await closeToasts(app);
}));

test('channels the video table makes up beyond the reported ones are nobody\'s change: a save leaves the device\'s name it cannot send back unwritten; a data rate chosen there is refused by the name', { skip }, step(async () => {
  const kx7d = Bench.profile('kx7d2227.json');
  // Four channels counted, two reported; the second's name holds a byte GBK does not decode.
  const rates = '512(256,512,1024),1024(512,1024,2048)';
  kx7d.groups.video.videop = `CH1,${rates}+R~FF~ar,${rates}`;
  kx7d.groups.video.chnnum = '4,8';
  kx7d.faults = { wire_bytes: { '~FF~': 'ff' } };
  await bench.plug(kx7d);
  const name = 'Video Settings › Live Settings › R\uFFFDar › No.';
  const notWritten = 'Not written: the device\'s own text holds a character that cannot be sent back to it: a character that could not be read (U+FFFD)';

  await click(app, '.menu-bar .menu-video');
  await untilPage(app, async () => (await bench.texts('.video-channel-table .el-table__body tr')).length === 4, { timeout: WAIT, what: 'four channels' });
  await untilPage(app, async () => (await bench.cellMark('videop.2.1.v')) === notWritten, { timeout: WAIT, what: 'the warning at the name' });
  const s = await bench.state();
  assert.deepEqual(['1', '2', '3', '4'].map((c) => s.param.videop[c]['1'].v), ['CH1', 'R\uFFFDar', 'CH3', 'CH4']);

  // Another key changed by hand: written; the channels left as the device has them, by name.
  await click(app, '.menu-bar .menu-param');
  await typeOver(app, await bench.fieldInput('tcp1.b'), '7711');
  await bench.until((st) => st.param?.tcp1?.b === '7711', 'the port in the forms');
  const { told, frames } = await bench.save(/^Saved (\d+) of (\d+) parameters\./);
  assert.equal(Number(told[1]), Number(told[2]) - 1, told[0]);
  assert.ok(frames.some((f) => /(^|#)tcp1#gps\.example\.com,7711$/.test(f)), frames.join('\n'));
  assert.ok(!frames.some((f) => /(^|#)videop#/.test(f)), frames.join('\n'));
  const after = await bench.state();
  assert.deepEqual(after.error && [after.error.content, after.error.count], [`Save Device: ${name}`, 1]);
  await closeToasts(app);

  // A data rate of a made-up channel chosen by hand: a change beside the name, which refuses it.
  await click(app, '.menu-bar .menu-video');
  await click(app, '.page-area .param-cell[data-value-key="videop.3.2.v"] .el-select');
  await click(app, '.el-select-dropdown:not([style*="display: none"]) .el-select-dropdown__item:nth-child(3)');
  await bench.until((st) => st.param?.videop?.['3']?.['2']?.v === '1024', 'the data rate of CH3 chosen');
  assert.equal(await bench.refusedSave(), name);
  assert.match(await bench.cellMark('videop.2.1.v'), /^The device's own text holds a character that cannot be sent back to it: a character that could not be read \(U\+FFFD\)\. /);
}));
