// Parameter files edited by hand, in the real application against a simulated
// KX7D2227 on a pseudo-terminal: a file with a value cut by a "*", a line
// without its closing "*" and its end cut off says what it left out, and a
// save afterwards writes only the values the file gave; a frame with a note
// around it is loaded and saved as the file gives it; a file whose values all
// pass takes away the error record a refused file left, and the record of a
// save the device refused stays through both until a save writes the value;
// the file's message closes with a save that wrote them, a load from the
// device and another device (a KZ742227 that asks for its password); the
// save's refusal of a file's value closes with the load from the device, and
// once the value is mended by hand it goes with the file's message and both
// their records; of two such values, the one mended first leaves both
// messages, in their places, and their records naming the other alone. One
// application session; the tests go on from one another.
import { describe, test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { repo, requires, waitFor } from '../lib/env.mjs';
import { App } from '../lib/app.mjs';
import { Devsim } from '../lib/devsim.mjs';
import { flow, storeState, untilDevice, untilPage } from '../lib/link.mjs';
import { click, closeToasts, errorRecordsShown, fieldError, shownValues, toast, toastMatching, toasts, typeOver } from '../lib/screen.mjs';

const skip = requires('app', 'devsim', 'webdriver', 'display');

const WAIT = 30_000;
// A device's own work (a load, a save) on two busy cores.
const DEVICE_WAIT = 60_000;
// (The parameters of the device the file did not give are named while the forms held them.)
const OUTCOME =
  /^Parameters loaded: (\d+)\. Lines skipped \((\d+)\): (.+?)\.(?: The device's parameters the file did not give, gone from the forms \((\d+)\): (.+)\.)?$/;

let app;
let work;
let answers;
let first;
let second;

before(async () => {
  if (skip) return;
  work = fs.mkdtempSync(path.join(os.tmpdir(), 'velantor-paramfile-'));
  answers = path.join(work, 'dialog-answers');
  fs.writeFileSync(answers, '');
  const firstLine = path.join(work, 'ttyFIRST');
  const secondLine = path.join(work, 'ttySECOND');
  first = await Devsim.start([
    '--profile', path.join(repo, 'tools/devsim/profiles/kx7d2227.json'),
    '--control', '--link', firstLine, '--time-limit', '900',
  ]);
  // The other device waits unplugged until the test attaches it.
  second = await Devsim.start([
    '--profile', path.join(repo, 'tools/devsim/profiles/kz742227.json'),
    '--shake-f', '1', '--password', '654321',
    '--control', '--link', secondLine, '--time-limit', '900',
  ]);
  await second.control('unplug');
  app = await App.start({
    config: { locale: 'en', allPortScan: true },
    env: { VELANTOR_TEST_DIALOG_ANSWERS: answers, VELANTOR_EXTRA_SERIAL_PORTS: `${firstLine}:${secondLine}` },
  });
  await app.ready();
});

after(async () => {
  await app?.close();
  await first?.stop();
  await second?.stop();
  if (work) fs.rmSync(work, { recursive: true, force: true });
});

function until(check, what, { device = false } = {}) {
  return (device ? untilDevice : untilPage)(app, async () => check(await storeState(app)), { timeout: device ? DEVICE_WAIT : WAIT, what });
}

/** Closes the messages of before and waits for the passing ones to go (the page shows three at most). */
async function noMessages() {
  await closeToasts(app);
  await waitFor(async () => (await toasts(app)).length === 0, { timeout: WAIT, what: 'no message left' });
}

/** Loads the file through "Load from file"; gives the match of its outcome message. */
async function loadFile(file) {
  await noMessages();
  fs.writeFileSync(answers, JSON.stringify(file) + '\n');
  await click(app, '.top-bar .action-loadFile');
  return toastMatching(app, OUTCOME);
}

const REFUSED = /^Loaded the file, but the checks refused 1 of its values; mend them before saving: Basic Settings › Audio Settings › Speaker volume$/;

/** Waits until no message on screen is the file's outcome. */
function outcomeGone(what) {
  return waitFor(async () => !(await toasts(app)).some((t) => OUTCOME.test(t)), { timeout: WAIT, what });
}

describe('a parameter file edited by hand', { skip }, () => {
  const step = flow();

  // The lines of the file "Save to file" writes of the device's values.
  let lines;

  before(async () => {
    await until((s) => s.route === '/velantor/main' && s.status === 'connected', 'the main view, connected', { device: true });
    await toast(app, 'Load ok!', { device: true });
    const saved = path.join(work, 'saved.cfg');
    fs.writeFileSync(answers, JSON.stringify(saved) + '\n');
    await click(app, '.top-bar .action-saveFile');
    await toast(app, 'Save file success');
    lines = fs.readFileSync(saved, 'utf8').split('\n');
  });

  test('says which lines it skipped and which parameters it did not give; a save writes only the values it gave', step(async () => {
    const keyOf = (l) => l.slice(1, l.indexOf('#'));
    const line = (key) => lines.find((l) => keyOf(l) === key);
    const others = lines.slice(2).filter((l) => !['apn', 'tcp1'].includes(keyOf(l)));
    assert.ok(line('apn') && line('tcp1') && others.length > 10, lines.join('\n'));
    // A "*" in the APN name (line 3), the server line without its closing "*"
    // (line 4), eight whole lines, and the file cut in the middle of the next.
    const whole = others.slice(0, 8);
    const rest = others[8];
    const half = rest.slice(0, rest.indexOf('#') + 2);
    const file = path.join(work, 'edited.cfg');
    fs.writeFileSync(file, [lines[0], lines[1], line('apn').replace('cmnet', 'cm*net'), line('tcp1').slice(0, -1), ...whole, half].join('\n'));
    const kept = whole.map(keyOf);
    const cutKey = keyOf(rest);

    const told = await loadFile(file);
    assert.equal(Number(told[1]), kept.length, told[0]);
    assert.equal(told[2], '3', told[0]);
    const skipped = told[3].split(', ');
    assert.deepEqual(skipped, ['line 3 (a * inside or after the value of apn)', 'line 4 (tcp1 has no closing *)', `line 13 (${cutKey} has no closing *)`]);
    assert.equal(Number(told[4]), lines.length - 2 - kept.length, told[0]);
    assert.ok(!(await toasts(app)).includes('Load file success'));
    // The forms hold what the file gave, and what the device offers (its AI sensitivities), which no file holds.
    const s = await storeState(app);
    assert.deepEqual(Object.keys(s.param), ['stvtenum', ...kept]);

    // The save writes what the file gave, nothing of the skipped lines, and
    // closes the file's message once all of it is written.
    // (Passing notices of before gone first: the page shows three messages at most.)
    await waitFor(async () => (await toasts(app)).length === 1, { timeout: WAIT, what: 'the file\'s message alone' });
    const mark = first.transcript().length;
    await click(app, '.top-bar .action-saveDevice');
    await toast(app, 'Save ok!', { device: true });
    await outcomeGone('the file\'s message closed by the save');
    const written = first
      .transcript()
      .slice(mark)
      .flatMap((t) => t.items.map(([k]) => String(k).toLowerCase()))
      .filter((k) => !['tool', 'getinfo', 'pwd'].includes(k));
    assert.ok(written.length > 0);
    assert.ok(written.every((k) => kept.includes(k)), `written: ${written.join(', ')}; the file gave: ${kept.join(', ')}`);
    assert.ok(!written.includes('apn') && !written.includes('tcp1') && !written.includes(cutKey), written.join(', '));
  }));

  /** Writes a file of the device's values, the lines `edit` changes changed; gives its path. */
  function fileOf(name, edit = (l) => l) {
    const file = path.join(work, name);
    fs.writeFileSync(file, lines.map(edit).join('\n'));
    return file;
  }

  /** Loads the file through "Load from file" (the messages of before closed first). */
  async function load(file) {
    await noMessages();
    fs.writeFileSync(answers, JSON.stringify(file) + '\n');
    await click(app, '.top-bar .action-loadFile');
  }

  /** Whether a status bar on screen shows the error record's button. */
  function errorButtonShown() {
    return app.browser.execute(() => [...document.querySelectorAll('.status-bar .error-log-button')].some((e) => e.offsetParent !== null));
  }

  test('a frame with a note around it is loaded, and the next save writes it as the file gave it', step(async () => {
    const at = lines.findIndex((l) => l.startsWith('*overspeed#'));
    assert.ok(at > 1 && lines[at] !== '*overspeed#100,10*', lines.join('\n'));
    await load(fileOf('noted.cfg', (l) => (l.startsWith('*overspeed#') ? 'note *overspeed#100,10* edited by hand' : l)));
    await toast(app, `Load file success. Text before or after the frame ignored (1): line ${at + 1} (overspeed).`);
    const s = await storeState(app);
    assert.deepEqual([s.param.overspeed.a, s.param.overspeed.b], ['100', '10']);
    assert.deepEqual(Object.keys(s.param).filter((k) => k !== 'stvtenum'), lines.slice(2).map((l) => l.slice(1, l.indexOf('#'))));

    await noMessages();
    const mark = first.transcript().length;
    await click(app, '.top-bar .action-saveDevice');
    await toast(app, 'Save ok!', { device: true });
    const written = first.transcript().slice(mark).flatMap((t) => t.items);
    assert.deepEqual(
      written.filter(([k]) => k === 'overspeed'),
      [['overspeed', '100,10']],
      written.map((i) => i.join('#')).join('\n'),
    );
  }));

  test('a save clicked while a large file is still being read waits for the file\'s values and writes them', step(async () => {
    // The parameters page, where the speed limit shows, before the file.
    await click(app, '.menu-bar .menu-param');
    const speedShown = async () => {
      const { page, values } = await shownValues(app);
      return page === 'param' ? [values['overspeed.a']?.[0], values['overspeed.b']?.[0]].join(',') : '';
    };
    await waitFor(async () => (await speedShown()) === '100,10', { timeout: WAIT, what: 'the speed limit of before shown' });
    // The device's values with another speed limit, then 2 MB of blank lines
    // (which say nothing): the file's values take a while to reach the forms.
    const file = path.join(work, 'large.cfg');
    fs.writeFileSync(file, lines.map((l) => (l.startsWith('*overspeed#') ? '*overspeed#95,7*' : l)).join('\n') + '\n'.repeat(2_000_000));
    await noMessages();
    fs.writeFileSync(answers, JSON.stringify(file) + '\n');
    const mark = first.transcript().length;
    await click(app, '.top-bar .action-loadFile');
    await click(app, '.top-bar .action-saveDevice');
    await toast(app, 'Save ok!', { device: true });
    const written = first.transcript().slice(mark).flatMap((t) => t.items);
    assert.deepEqual(
      written.filter(([k]) => k === 'overspeed'),
      [['overspeed', '95,7']],
      written.map((i) => i.join('#')).join('\n'),
    );
    // What was written stays in the field; nothing puts the values of before back.
    await waitFor(async () => (await speedShown()) === '95,7', { timeout: WAIT, what: 'the file\'s speed limit shown' });
    const s = await storeState(app);
    assert.deepEqual([s.param.overspeed.a, s.param.overspeed.b], ['95', '7']);
  }));

  test('a file whose values all pass takes away the error record a refused file left', step(async () => {
    await load(fileOf('refused-volume.cfg', (l) => (l.startsWith('*spkvol#') ? '*spkvol#abc*' : l)));
    await toastMatching(app, REFUSED);
    let s = await until((st) => st.error && st, 'the refused file\'s error record');
    assert.deepEqual([s.error.content, s.error.count], ['Load file: refused, to mend before saving: Basic Settings › Audio Settings › Speaker volume', 1]);
    await waitFor(errorButtonShown, { timeout: WAIT, what: 'the error record\'s button' });

    await load(fileOf('clean.cfg'));
    await toast(app, 'Load file success');
    s = await until((st) => st.error === null && st, 'no error record');
    assert.equal(s.param.spkvol.a, '7');
    await waitFor(async () => !(await errorButtonShown()), { timeout: WAIT, what: 'the error record\'s button gone' });
  }));

  test('a save the device refused keeps its record through a refused file\'s load and a clean one, until a save writes the value', step(async () => {
    const SAVE_RECORD = /^Save Device: .*Server 2 address/;
    const FILE_RECORD = /^Load file: .*Speaker volume/;
    const IMEI = '861234567890123 ';
    const spare = fileOf('server2.cfg', (l) => (l.startsWith('*tcp2#') ? '*tcp2#spare.example.com,7701*' : l));
    // (The outcome of a file's load is said in the same words as the one
    // before, which may still show: the forms tell when it is in.)
    const choose = async (file) => {
      fs.writeFileSync(answers, JSON.stringify(file) + '\n');
      await click(app, '.top-bar .action-loadFile');
    };
    const buttonSays = (count) =>
      waitFor(
        async () =>
          (await app.browser.execute(() => [...document.querySelectorAll('.status-bar .error-log-button')].find((e) => e.offsetParent !== null)?.textContent.trim())) === count,
        { timeout: WAIT, what: `the error record's button saying ${count}` },
      );

    await first.control('refuse tcp2');
    await choose(spare);
    await until((st) => st.param?.tcp2?.a === 'spare.example.com', 'the file\'s second server in the forms');
    await click(app, '.top-bar .action-saveDevice');
    await toastMatching(app, /^Saved \d+ of \d+ parameters\./, { device: true });
    let s = await until((st) => st.error && st, 'the save\'s error record');
    assert.match(s.error.content, SAVE_RECORD);

    // A file with a refused value adds its own record; the save's stays.
    await choose(fileOf('refused-volume.cfg', (l) => (l.startsWith('*spkvol#') ? '*spkvol#abc*' : l)));
    await toastMatching(app, REFUSED);
    const shown = await errorRecordsShown(app);
    assert.equal(shown.count, '2', JSON.stringify(shown));
    assert.equal(shown.records.length, 2, JSON.stringify(shown));
    assert.ok(shown.records.every((r) => r.startsWith(IMEI)), JSON.stringify(shown));
    const contents = shown.records.map((r) => r.slice(IMEI.length));
    assert.ok(contents.some((c) => SAVE_RECORD.test(c)) && contents.some((c) => FILE_RECORD.test(c)), JSON.stringify(shown));

    // A file whose values all pass takes away the file's record only.
    await choose(spare);
    await until((st) => st.param?.tcp2?.a === 'spare.example.com', 'the file\'s second server in the forms again');
    await buttonSays('1');
    s = await storeState(app);
    assert.match(s.error?.content, SAVE_RECORD);

    // The device takes the value now: the save that writes it ends the record.
    await first.control('accept tcp2');
    const mark = first.transcript().length;
    await click(app, '.top-bar .action-saveDevice');
    await untilDevice(app, () => first.transcript().slice(mark).some((t) => t.items.some(([k, v]) => k === 'tcp2' && v === 'spare.example.com,7701')), {
      timeout: DEVICE_WAIT,
      what: 'the second server written',
    });
    await toast(app, 'Save ok!', { device: true });
    await until((st) => st.error === null && !st.loading, 'no error record', { device: true });
    await waitFor(async () => !(await errorButtonShown()), { timeout: WAIT, what: 'the error record\'s button gone' });
  }));

  /** A file of the device's values but a speaker volume the checks refuse; the message of its load. */
  async function loadRefused() {
    const file = path.join(work, 'refused.cfg');
    fs.writeFileSync(file, lines.map((l) => (l.startsWith('*spkvol#') ? '*spkvol#abc*' : l)).join('\n'));
    await noMessages();
    fs.writeFileSync(answers, JSON.stringify(file) + '\n');
    await click(app, '.top-bar .action-loadFile');
    const [text] = await toastMatching(app, REFUSED);
    return text;
  }

  /** Waits until the message is no longer shown. */
  function gone(text, what) {
    return waitFor(async () => !(await toasts(app)).includes(text), { timeout: WAIT, what });
  }

  test('its message closes when "Load from device" brings the device\'s values back', step(async () => {
    const told = await loadRefused();
    await click(app, '.top-bar .action-loadDevice');
    await toast(app, 'Load ok!', { device: true });
    await gone(told, 'the file\'s message closed by the load');
    const s = await until((st) => st.param?.spkvol?.a === '7' && st, 'the device\'s values', { device: true });
    assert.equal(s.param.tcp1.a, 'gps.example.com');
  }));

  const SAVE_REFUSED = 'Validation failed: nothing was saved. Mend the refused values first: Basic Settings › Audio Settings › Speaker volume';

  /** "Save to device" with the file's refused volume in the forms: waits for its refusal and its record. */
  async function saveRefused() {
    await click(app, '.top-bar .action-saveDevice');
    await toast(app, SAVE_REFUSED);
    await until((st) => /^Save Device: refused.*Speaker volume$/.test(st.error?.content ?? ''), 'the refusal\'s error record');
  }

  test('the save\'s refusal of the file\'s value closes with it when "Load from device" brings the device\'s values back', step(async () => {
    const told = await loadRefused();
    await saveRefused();
    await click(app, '.top-bar .action-loadDevice');
    await toast(app, 'Load ok!', { device: true });
    await until((st) => st.param?.spkvol?.a === '7', 'the device\'s volume', { device: true });
    await gone(told, 'the file\'s message closed by the load');
    await gone(SAVE_REFUSED, 'the save\'s refusal closed by the load');
    await until((st) => st.error === null, 'no error record');
  }));

  test('mended by hand, the file\'s value takes the save\'s refusal, the file\'s message and their records away', step(async () => {
    const told = await loadRefused();
    await click(app, '.menu-bar .menu-param');
    await waitFor(async () => (await fieldError(app, 'spkvol.a')) === 'Please enter a number', { timeout: WAIT, what: 'the mark at the volume' });
    await saveRefused();
    const shown = await errorRecordsShown(app);
    assert.equal(shown.records.length, 2, JSON.stringify(shown));

    const input = await app.browser.$('.page-area .param-form-item[data-value-key="spkvol.a"] input');
    await typeOver(app, input, '5');
    await waitFor(async () => (await fieldError(app, 'spkvol.a')) === '', { timeout: WAIT, what: 'the mark gone from the volume' });
    await gone(told, 'the file\'s message closed by the mend');
    await gone(SAVE_REFUSED, 'the save\'s refusal closed by the mend');
    await until((st) => st.error === null && st.param.spkvol.a === '5', 'no error record, the volume typed in the forms');
    await waitFor(async () => !(await errorButtonShown()), { timeout: WAIT, what: 'the error record\'s button gone' });

    // Nothing stands in the way of a save any more: it writes the volume typed.
    const mark = first.transcript().length;
    await click(app, '.top-bar .action-saveDevice');
    await toast(app, 'Save ok!', { device: true });
    const written = first.transcript().slice(mark).flatMap((t) => t.items);
    assert.deepEqual(written.filter(([k]) => k === 'spkvol'), [['spkvol', '5']], written.map((i) => i.join('#')).join('\n'));
  }));

  test('of two refused values, the one mended first leaves the save\'s refusal, the file\'s message and their records naming the other, in place', step(async () => {
    const SPEED = 'Basic Settings › Over-speed Alarm › Speed limit (km/h)';
    const VOLUME = 'Basic Settings › Audio Settings › Speaker volume';
    const IMEI = '861234567890123 ';
    const fileSays = (count, names) => `Loaded the file, but the checks refused ${count} of its values; mend them before saving: ${names}`;
    const saveSays = (names) => `Validation failed: nothing was saved. Mend the refused values first: ${names}`;
    /** The element id of the message of this text on screen, and its place among them (from the top). */
    const placeOf = (text) =>
      app.browser.execute((t) => {
        const shown = [...document.querySelectorAll('.el-message')].filter((m) => !/-leave-/.test(m.className));
        const at = shown.findIndex((m) => m.querySelector('.el-message__content')?.textContent.trim() === t);
        return at < 0 ? null : { id: shown[at].id, at };
      }, text);

    await load(fileOf('refused-two.cfg', (l) => (l.startsWith('*spkvol#') ? '*spkvol#abc*' : l.replace(/^\*overspeed#[^,*]*/, '*overspeed#90.5'))));
    await toast(app, fileSays(2, `${SPEED}, ${VOLUME}`));
    await click(app, '.menu-bar .menu-param');
    await waitFor(async () => (await fieldError(app, 'overspeed.a')) === 'Please enter a whole number' && (await fieldError(app, 'spkvol.a')) === 'Please enter a number', {
      timeout: WAIT,
      what: 'the marks at the speed limit and the volume',
    });
    await click(app, '.top-bar .action-saveDevice');
    await toast(app, saveSays(`${SPEED}, ${VOLUME}`));
    let shown = await errorRecordsShown(app);
    assert.deepEqual(shown, {
      count: '4',
      records: [`${IMEI}Save Device: refused, nothing written: ${SPEED}, ${VOLUME}`, `${IMEI}Load file: refused, to mend before saving: ${SPEED}, ${VOLUME}`],
    });
    const refusal = await placeOf(saveSays(`${SPEED}, ${VOLUME}`));
    const outcome = await placeOf(fileSays(2, `${SPEED}, ${VOLUME}`));
    assert.ok(refusal && outcome && refusal.at < outcome.at, JSON.stringify({ refusal, outcome, shown: await toasts(app) }));

    // The volume mended by hand: the speed limit alone is named, by the same
    // messages where they stood, and by the records.
    await typeOver(app, await app.browser.$('.page-area .param-form-item[data-value-key="spkvol.a"] input'), '5');
    await waitFor(async () => (await fieldError(app, 'spkvol.a')) === '', { timeout: WAIT, what: 'the mark gone from the volume' });
    await toast(app, saveSays(SPEED));
    await toast(app, fileSays(1, SPEED));
    assert.deepEqual(
      [await placeOf(saveSays(SPEED)), await placeOf(fileSays(1, SPEED))],
      [refusal, outcome],
      JSON.stringify(await toasts(app)),
    );
    assert.ok(!(await toasts(app)).some((t) => t.includes(VOLUME)), JSON.stringify(await toasts(app)));
    shown = await errorRecordsShown(app);
    assert.deepEqual(shown, {
      count: '2',
      records: [`${IMEI}Save Device: refused, nothing written: ${SPEED}`, `${IMEI}Load file: refused, to mend before saving: ${SPEED}`],
    });

    // The speed limit mended too: both messages and both records go.
    await typeOver(app, await app.browser.$('.page-area .param-form-item[data-value-key="overspeed.a"] input'), '100');
    await gone(saveSays(SPEED), 'the save\'s refusal closed by the last mend');
    await gone(fileSays(1, SPEED), 'the file\'s message closed by the last mend');
    await until((st) => st.error === null && st.param.overspeed.a === '100' && st.param.spkvol.a === '5', 'no error record, both values typed in the forms');
    await waitFor(async () => !(await errorButtonShown()), { timeout: WAIT, what: 'the error record\'s button gone' });
  }));

  test('its message closes when another device takes the place of this one', step(async () => {
    const told = await loadRefused();
    await first.control('unplug');
    await second.control('plug');
    await until((s) => s.route === '/velantor/login' && s.model === 'KZ742227', 'the other device\'s password page');
    await gone(told, 'the file\'s message closed by the other device');
  }));
});
