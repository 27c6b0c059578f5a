// Every kind of control the forms use takes what a hand picks or types, in the
// real application against simulated devices plugged in turn on one port
// (bench.mjs): text and number fields (left with Enter, Tab or a click
// elsewhere), selects (the time-zone list one can search, the AV screen's
// panes, table cells), switches, option buttons (one choice, as radios do,
// and several, as check boxes do), time pickers (a field, and the alarm
// clock's rows, one of them added), the date picker, number cells and
// command buttons (a custom command, the AI settings' restore); each by
// pointer and by keyboard. A case operates the control as a technician
// does; then the control shows the value, the forms hold it, and "Save to
// device" sends the device the frame of the table. A command button sends its
// command at once (after the confirmation it asks, answered as a hand does):
// the device receives its frame once, and its outcome is shown, then closed.
//
// The cases of a device run in the table's order; a save goes to the device
// before a case whose parameter an earlier case changed since the last save,
// and after the device's last case. So the frame of a case is the whole
// parameter after it and the cases before it.
// lane seconds: 61
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { requires } from '../lib/env.mjs';
import { Bench } from '../lib/bench.mjs';
import { frames, untilDevice, untilPage } from '../lib/link.mjs';
import { click, standingStill } from '../lib/screen.mjs';

const skip = requires('app', 'devsim', 'webdriver', 'display');
const WAIT = 30_000;
const DEVICE_WAIT = 60_000;
/** A value picked or typed is shown and held within a few frames; this only bounds a wait that fails. */
const TAKEN_WAIT = 10_000;

/** The models' devices: profiles of tools/devsim/profiles/, some made into another model. */
const DEVICES = {
  KZ742227: {
    profile: () => {
      const p = Bench.profile('kz742227.json');
      p.groups.param.workmode = '2,600,08:00';
      return p;
    },
  },
  KZ782227: {
    profile: () => {
      // Reports at 08:00 every day (workmode 1,0,1,08:00).
      const p = Bench.profile('kz7b2227.json', 'KZ782227');
      p.groups.system.paramver = 'KZ782227';
      return p;
    },
  },
  KY7K2227: { profile: () => Bench.profile('ky7k2227.json') },
  KL7P2229: {
    profile: () => {
      const p = Bench.profile('kx7d2227.json', 'KL7P2229');
      p.groups.system.paramver = 'KL7P2229';
      Object.assign(p.groups.video, { avshow: '1+2++', ioshow: 'IO1,1+IO2,0' });
      return p;
    },
  },
};

// ---- What a hand does -------------------------------------------------------

/** The selector of a form row or a table cell of a value path. */
const at = (key) => `.page-area [data-value-key="${key}"]`;
/** The pop-up shown now (a list, a picker's panel). */
const POPUP = '.el-popper[aria-hidden="false"]';

/** The first shown element of the selector whose text is `text`, once there. */
function shownWithText(app, selector, text) {
  return untilPage(
    app,
    async () => {
      const el = await app.browser.execute(
        (sel, want) => [...document.querySelectorAll(sel)].find((e) => e.getClientRects().length > 0 && e.textContent.trim() === want) ?? null,
        selector,
        text,
      );
      return el ? app.browser.$(el) : null;
    },
    { timeout: WAIT, what: `"${text}" in ${selector}` },
  );
}

/** Clicks the shown element of the selector whose text is `text` (the driver scrolls it into view first). */
async function clickText(app, selector, text) {
  const el = await shownWithText(app, selector, text);
  await standingStill(app, el, { what: `"${text}"` });
  await el.click();
}

/** Whether the focus is inside the element of the selector. */
function focusIn(app, selector) {
  return app.browser.execute((sel) => !!document.activeElement && !!document.activeElement.closest(sel), selector);
}

/** Clicks into the text input under the selector: the caret is in it. */
async function caretIn(app, selector) {
  await click(app, `${selector} input`);
  await untilPage(app, () => focusIn(app, selector), { timeout: WAIT, what: `the focus in ${selector}` });
}

/** Replaces the focused input's text by typing: all of it selected and deleted, then `text`. */
async function typeText(app, text) {
  await app.browser.keys(['Control', 'a']);
  await app.browser.keys(['Backspace']);
  await untilPage(app, () => app.browser.execute(() => document.activeElement?.value === ''), { timeout: WAIT, what: 'the input emptied' });
  await app.browser.keys([...text]);
  await untilPage(app, () => app.browser.execute((t) => document.activeElement?.value === t, text), { timeout: WAIT, what: `"${text}" typed` });
}

/** Clicks the title of the card the control is on: a place that takes no input (the field is left). */
async function clickAway(app, selector) {
  const title = await app.browser.execute((sel) => document.querySelector(sel)?.closest('.param-card')?.querySelector('.param-card-label') ?? null, selector);
  assert.ok(title, `a card title near ${selector}`);
  await app.browser.$(title).click();
  await untilPage(app, async () => !(await focusIn(app, selector)), { timeout: WAIT, what: `the focus out of ${selector}` });
}

/** Tabs from where the focus is until it is in the element of the selector (a few steps at most). */
async function tabTo(app, selector) {
  for (let i = 0; i < 12; i++) {
    if (await focusIn(app, selector)) return;
    await app.browser.keys(['Tab']);
  }
  assert.fail(`twelve Tabs did not reach ${selector}`);
}

/** Text typed into a field: `leave` 'Enter', 'Tab' or 'click' (a click elsewhere). */
function typed(selector, text, leave) {
  return async (app) => {
    await caretIn(app, selector);
    await typeText(app, text);
    if (leave === 'click') await clickAway(app, selector);
    else await app.browser.keys([leave]);
  };
}

/**
 * A time picked in the picker's panel: the hour, the minute, then OK. Both
 * are among those the panel shows as it opens, as a hand clicks what it
 * sees: the driver would scroll a list to bring another into view, and the
 * list's own scrolling (it takes the time at its middle) would race the click.
 */
function pickTime(selector, hour, minute) {
  return async (app) => {
    await click(app, `${selector} .el-date-editor input`);
    const panel = `${POPUP} .el-time-panel`;
    for (const [n, text] of [[1, hour], [2, minute]]) {
      const item = await shownWithText(app, `${panel} .el-time-spinner__wrapper:nth-child(${n}) .el-time-spinner__item`, text);
      await standingStill(app, item, { what: `"${text}"` });
      const inView = await app.browser.execute((e) => {
        const list = e.closest('.el-scrollbar__wrap').getBoundingClientRect();
        const r = e.getBoundingClientRect();
        return r.top >= list.top && r.bottom <= list.bottom;
      }, item);
      assert.ok(inView, `"${text}" is not in view as the panel opens: pick one that is`);
      await item.click();
    }
    await untilPage(app, async () => (await app.browser.$(`${selector} .el-date-editor input`).getValue()) === `${hour}:${minute}`, {
      timeout: WAIT,
      what: `${hour}:${minute} in the picker while it is open`,
    });
    await click(app, `${panel} .el-time-panel__btn.confirm`);
  };
}

/** A day picked in the date picker's panel (of the month it opens on). */
function pickDay(selector, day) {
  return async (app) => {
    await click(app, `${selector} .el-date-editor input`);
    await clickText(app, `${POPUP} .el-date-table td.available:not(.prev-month):not(.next-month)`, day);
  };
}

/** An option clicked in a select's list. */
function pickOption(selector, option) {
  return async (app) => {
    await click(app, `${selector} .el-select__wrapper`);
    await clickText(app, `${POPUP} .el-select-dropdown__item`, option);
  };
}

/**
 * An option chosen with the keys: the focus brought to the select with Tab
 * (from where `from` puts it), the list opened with the down arrow, the
 * arrow pressed until the option is the marked one, Enter. `filter`: text
 * typed first to narrow the list (a list one can search).
 */
function keyOption(selector, option, { from, filter }) {
  return async (app) => {
    await from(app);
    await tabTo(app, selector);
    if (filter) await app.browser.keys([...filter]);
    const marked = () => app.browser.execute((sel) => document.querySelector(sel)?.textContent.trim() ?? null, `${POPUP} .el-select-dropdown__item.is-hovering`);
    for (let i = 0; i < 20 && (await marked()) !== option; i++) {
      await app.browser.keys(['ArrowDown']);
      await frames(app, 2);
    }
    assert.equal(await marked(), option, `the option marked in the list of ${selector}`);
    await app.browser.keys(['Enter']);
  };
}

/** A click on the element of the selector. */
const clicked = (selector) => (app) => click(app, selector);

/**
 * A command button pressed (`press`), then the confirmation it asks answered
 * as a hand does on the keys: the focus brought to "Confirm" with Tab (the
 * dialog takes the focus as it opens), then `key`.
 */
function confirmed(press, key) {
  return async (app) => {
    await press(app);
    const yes = await shownWithText(app, '.el-dialog .el-button', 'Confirm');
    await untilPage(app, () => focusIn(app, '.el-dialog'), { timeout: WAIT, what: 'the focus in the confirmation' });
    const onYes = () => app.browser.execute((e) => document.activeElement === e, yes);
    for (let i = 0; i < 4 && !(await onYes()); i++) await app.browser.keys(['Tab']);
    assert.ok(await onYes(), 'Tab reaches "Confirm" in the confirmation');
    await app.browser.keys([key]);
  };
}

/** The focus brought to the element of the selector with Tab (from where `from` puts it), then `key`. */
function keyed(selector, key, from) {
  return async (app) => {
    await from(app);
    await tabTo(app, selector);
    await app.browser.keys([key]);
  };
}

/**
 * What the control of a form row or a cell shows: an input's text, "ON" or
 * "OFF" for a switch, the chosen options' texts, a select's chosen text;
 * several controls joined by " | ", several places of a value path by " / ".
 */
function shownAt(app, selector) {
  return app.browser.execute((sel) => {
    const controls =
      'input:not([type=checkbox]):not([type=radio]):not(.el-select__input), .el-switch, .param-option.active-item, .el-select__selected-item:not(.el-select__input-wrapper):not(.is-transparent)';
    return [...document.querySelectorAll(sel)]
      .map((place) =>
        [...place.querySelectorAll(controls)]
          .map((c) => {
            if (c.classList.contains('el-switch')) return c.classList.contains('is-checked') ? 'ON' : 'OFF';
            return c.tagName === 'INPUT' ? c.value : c.textContent.trim();
          })
          .join(' | '),
      )
      .join(' / ');
  }, selector);
}

// ---- The cases ----------------------------------------------------------------
// model, page, control, how, act, the value path (and the row of its control
// when rows share it), what the control shows, what the forms hold there, the
// frame the device receives. A command button has no value path and holds
// nothing: what it shows is the outcome of its command.

const ROW = (n) => `.page-area .alarm-clock-row:nth-child(${n})`;
/** The option buttons of the BSD channels: the third row of the AI capability. */
const BSD = '.page-area .param-form-item[data-value-key="aisup"]:nth-child(3 of .param-form-item[data-value-key="aisup"])';

/** A select's list opened and closed again with a click and Escape: the focus stays on it, to go on from with Tab. */
const onSelect = (selector) => (app) => click(app, `${selector} .el-select__wrapper`).then(() => app.browser.keys(['Escape']));
/** The focus put in a field's text input by a click. */
const inField = (selector) => (app) => caretIn(app, selector);
/** A click on a row's label that takes no focus itself (the next Tab goes to the row's first control). */
const onLabel = (selector) => (app) => click(app, `${selector} .param-label`);
/** A click on the title of the card the control is on (the next Tab goes to the card's first control). */
const onTitle = (selector) => (app) => clickAway(app, selector);
/** The button of a command button's row. */
const button = (key) => `${at(key)} button`;

const CASES = [
  // A KZ742227 waking at 08:00.
  ['KZ742227', 'param', 'alarm clock row', 'pointer', pickTime(ROW(1), '10', '02'), 'workmode.c', '10:02', '10:02', 'workmode#2,600,10:02'],
  ['KZ742227', 'param', 'text field, left', 'pointer', typed(at('apn.a'), 'internet', 'click'), 'apn.a', 'internet', 'internet', 'apn#internet,,'],
  ['KZ742227', 'param', 'number field, left', 'pointer', typed(at('heart.a'), '120', 'click'), 'heart.a', '120', '120', 'heart#120'],
  ['KZ742227', 'param', 'switch', 'pointer', clicked(`${at('harsha.a')} .el-switch`), 'harsha.a', 'ON', '1', 'harsha#1,1,3.0'],
  ['KZ742227', 'param', 'option buttons', 'pointer', (app) => clickText(app, `${at('overspeed.b')} .param-option`, 'GPRS + SMS'), 'overspeed.b', 'GPRS + SMS', '2', 'overspeed#100,2'],
  ['KZ742227', 'param', 'time-zone list', 'pointer', pickOption(at('gmt.a'), '(GMT+09:00) Tokyo, Seoul'), 'gmt.a', '(GMT+09:00) Tokyo, Seoul', '+9:0', 'gmt#+9:0'],
  // An alarm clock added, its time typed.
  [
    'KZ742227', 'param', 'alarm clock row, added', 'keyboard',
    async (app) => {
      await click(app, '.page-area .alarm-clock-add');
      await typed(ROW(2), '06:15', 'Enter')(app);
    },
    'workmode.c', '10:02 | 06:15', '10:02+06:15', 'workmode#2,600,10:02+06:15',
  ],
  ['KZ742227', 'param', 'text field', 'keyboard', typed(at('apn.a'), 'iot.example', 'Enter'), 'apn.a', 'iot.example', 'iot.example', 'apn#iot.example,,'],
  ['KZ742227', 'param', 'number field, left', 'keyboard', typed(at('heart.a'), '90', 'Tab'), 'heart.a', '90', '90', 'heart#90'],
  ['KZ742227', 'param', 'switch', 'keyboard', keyed(at('harsha.a'), ' ', inField(at('overspeed.a'))), 'harsha.a', 'OFF', '0', 'harsha#0,1,3.0'],
  ['KZ742227', 'param', 'option buttons', 'keyboard', keyed(`${at('overspeed.b')} .param-option:nth-of-type(1)`, ' ', inField(at('overspeed.a'))), 'overspeed.b', 'GRPS', '1', 'overspeed#100,1'],
  ['KZ742227', 'param', 'time-zone list', 'keyboard', keyOption(at('gmt.a'), '(GMT+05:30) India', { from: inField(at('apn.c')), filter: '05:30' }), 'gmt.a', '(GMT+05:30) India', '+5:30', 'gmt#+5:30'],

  // A KZ782227 reporting at 08:00 every day: its report time field.
  ['KZ782227', 'param', 'time field', 'pointer', pickTime(at('workmode.d'), '10', '02'), 'workmode.d', '10:02', '10:02', 'workmode#1,0,1,10:02'],
  ['KZ782227', 'param', 'time field', 'keyboard', typed(at('workmode.d'), '21:05', 'Enter'), 'workmode.d', '21:05', '21:05', 'workmode#1,0,1,21:05'],
  ['KZ782227', 'param', 'time field, left', 'keyboard', typed(at('workmode.d'), '06:40', 'Tab'), 'workmode.d', '06:40', '06:40', 'workmode#1,0,1,06:40'],

  // A KY7K2227's driver card: its expiry date (15 March 2024).
  ['KY7K2227', 'param', 'date picker', 'pointer', pickDay(at('drivercard.d'), '20'), 'drivercard.d', '2024-03-20', '20240320', 'drivercard#654321,李四,B7654321,20240320,备注'],
  ['KY7K2227', 'param', 'date picker', 'keyboard', typed(at('drivercard.d'), '2024-04-01', 'Enter'), 'drivercard.d', '2024-04-01', '20240401', 'drivercard#654321,李四,B7654321,20240401,备注'],
  ['KY7K2227', 'param', 'date picker, left', 'keyboard', typed(at('drivercard.d'), '2025-12-31', 'Tab'), 'drivercard.d', '2025-12-31', '20251231', 'drivercard#654321,李四,B7654321,20251231,备注'],
  // A KY7K2227's custom commands: Card (read, erase). Their buttons hold a tooltip of their names.
  ['KY7K2227', 'command', 'command button', 'pointer', clicked(button('Card:read')), null, 'read:OK', null, 'tcmd#<Card:read>'],
  ['KY7K2227', 'command', 'command button', 'keyboard', keyed(button('Card:erase'), 'Enter', onTitle(at('Card:read'))), null, 'erase:OK', null, 'tcmd#<Card:erase>'],
  ['KY7K2227', 'command', 'command button', 'keyboard', keyed(button('Card:read'), ' ', onTitle(at('Card:read'))), null, 'read:OK', null, 'tcmd#<Card:read>'],

  // A KL7P2229 of two channels: its AV screen of four panes, its channels' table, its AI table and AI capability.
  // A channel shows in one pane at a time: the pane that showed CH2 gives it up.
  ['KL7P2229', 'video', 'AV pane', 'pointer', pickOption(at('avshow.1'), 'CH2'), 'avshow.1', 'CH2', '2', 'avshow#2+++'],
  ['KL7P2229', 'video', 'table cell, select', 'pointer', pickOption(at('videop.2.2.v'), '256'), 'videop.2.2.v', '256', '256', 'videop#CH1,512,1024+CH2,256,1024'],
  ['KL7P2229', 'ai', 'table cell, number, left', 'pointer', typed(at('aipas.adas.1.4'), '45', 'click'), 'aipas.adas.1.4', '45', '45', 'aipas#<adas:FCW,1,1,45,2,5,2,+LDW,1,0,60,2,5,1,><dms:Smoke,1,1,20,2,5,3,>'],
  ['KL7P2229', 'ai', 'option buttons, several', 'pointer', (app) => clickText(app, `${BSD} .param-option`, 'CH5'), ['aisup.e', BSD], 'CH4 | CH5', 'bsd', 'aisup#adas,dms,,bsd,bsd,,,'],
  ['KL7P2229', 'ai', 'table cell, number', 'keyboard', typed(at('aipas.adas.1.4'), '50', 'Enter'), 'aipas.adas.1.4', '50', '50', 'aipas#<adas:FCW,1,1,50,2,5,2,+LDW,1,0,60,2,5,1,><dms:Smoke,1,1,20,2,5,3,>'],
  ['KL7P2229', 'ai', 'option buttons, several', 'keyboard', keyed(`${BSD} .param-option:nth-of-type(6)`, ' ', onLabel(BSD)), ['aisup.f', BSD], 'CH4 | CH5 | CH6', 'bsd', 'aisup#adas,dms,,bsd,bsd,bsd,,'],
  // The AI settings restored, once confirmed: all by keyboard (its button holds no tooltip).
  ['KL7P2229', 'ai', 'command button, confirmed', 'keyboard', confirmed(keyed(button('readas.a'), 'Enter', onTitle(at('readas.a'))), 'Enter'), null, 'Restore success.', null, 'readas#'],
  ['KL7P2229', 'video', 'AV pane', 'keyboard', keyOption(at('avshow.2'), 'CH1', { from: onSelect(at('avshow.1')) }), 'avshow.2', 'CH1', '1', 'avshow#2+1++'],
  ['KL7P2229', 'video', 'table cell, select', 'keyboard', keyOption(at('videop.2.3.v'), '2048', { from: onSelect(at('videop.2.2.v')) }), 'videop.2.3.v', '2048', '2048', 'videop#CH1,512,1024+CH2,256,2048'],
].map(([model, page, control, how, act, where, shows, holds, frame]) => {
  if (where === null) return { model, page, control, how, act, command: true, shows, frame };
  const [key, place = at(key)] = Array.isArray(where) ? where : [where];
  return { model, page, control, how, act, key, place, shows, holds, frame };
});

// ---- Running them -------------------------------------------------------------

/** The value at a path of the forms' parameters. */
function valueAt(param, key) {
  return key.split('.').reduce((v, k) => (v && typeof v === 'object' ? v[k] : undefined), param);
}

/** The form page shown. */
function pageShown(app) {
  return app.browser.execute(() => document.querySelector('.page-area [data-page]')?.dataset.page ?? '');
}

/**
 * "Save to device"; gives the frames that set something, once the device has
 * received one for each of `groups`, the save has ended and "Save ok!" is on
 * screen (an earlier one, still open, counts this one on itself).
 */
async function save(bench, groups) {
  const { app, sim } = bench;
  const mark = sim.transcript().length;
  await click(app, '.top-bar .action-saveDevice');
  const told = () => app.browser.execute(() => [...document.querySelectorAll('.el-message__content')].map((m) => m.textContent.trim()));
  await untilDevice(
    app,
    async () => {
      const sent = sim.setFrames(mark).map((f) => f.split('#')[0]);
      return groups.every((g) => sent.includes(g)) && !(await bench.state()).loading && (await told()).includes('Save ok!');
    },
    { timeout: DEVICE_WAIT, what: `the frames of ${groups.join(', ')} at the device and "Save ok!"` },
  );
  return sim.setFrames(mark);
}

/** The text of the outcome shown (a result tip), or null. */
function outcomeShown(app) {
  return app.browser.execute(() => [...document.querySelectorAll('.result-tip-message')].find((e) => e.getClientRects().length > 0)?.textContent.trim() ?? null);
}

/**
 * A command button's case: once pressed (and confirmed), the device receives
 * the command's frame once and the outcome is shown; the outcome is closed
 * with its "Confirm" and gone before the next case.
 */
async function command(bench, c) {
  const { app, sim } = bench;
  const mark = sim.transcript().length;
  const sent = () => sim.transcript().slice(mark).filter((t) => t.frame === c.frame).length;
  await c.act(app);
  await untilDevice(app, () => sent() > 0, { timeout: TAKEN_WAIT, what: `${c.frame} at the device` });
  await untilDevice(app, async () => (await outcomeShown(app)) === c.shows, { timeout: DEVICE_WAIT, what: `the outcome "${c.shows}"` });
  assert.equal(sent(), 1, `the device was sent ${c.frame} once`);
  await click(app, '.result-tip-message ~ button');
  await untilPage(app, async () => (await outcomeShown(app)) === null, { timeout: WAIT, what: 'the outcome closed' });
}

let bench;
before(async () => {
  if (!skip) bench = await Bench.start('controls');
});
after(() => bench?.close());

const models = [...new Set(CASES.map((c) => c.model))];
for (const model of models) {
  test(`${model}: every control takes what a hand picks or types, and a save writes it`, { skip }, async () => {
    const { app } = bench;
    await bench.plug(DEVICES[model].profile());
    const failed = [];
    let waiting = [];
    const flush = async () => {
      if (waiting.length === 0) return;
      const sent = await save(bench, [...new Set(waiting.map((c) => c.key.split('.')[0]))]);
      for (const c of waiting) {
        if (!sent.includes(c.frame)) failed.push(`${c.control} by ${c.how}: the device was not sent ${c.frame}; it was sent:\n  ${sent.join('\n  ')}`);
      }
      waiting = [];
    };
    for (const c of CASES.filter((x) => x.model === model)) {
      const what = `${c.control} by ${c.how}`;
      if (c.command) {
        try {
          if ((await pageShown(app)) !== c.page) await bench.settledPage(c.page);
          await command(bench, c);
        } catch (e) {
          failed.push(`${what}: ${e.message.split('\n')[0]}; the device was sent:\n  ${bench.sim.setFrames().slice(-5).join('\n  ')}`);
          await app.browser.keys(['Escape']).catch(() => {});
        }
        continue;
      }
      const group = c.key.split('.')[0];
      if (waiting.some((w) => w.key.split('.')[0] === group)) await flush();
      try {
        if ((await pageShown(app)) !== c.page) await bench.settledPage(c.page);
        await c.act(app);
        await untilPage(app, async () => valueAt((await bench.state()).param, c.key) === c.holds, { timeout: TAKEN_WAIT, what: `${c.key} holding "${c.holds}"` });
        await untilPage(app, async () => (await shownAt(app, c.place)) === c.shows, { timeout: TAKEN_WAIT, what: `"${c.shows}" shown` });
        waiting.push(c);
      } catch (e) {
        const s = await bench.state().catch(() => null);
        const shown = await shownAt(app, c.place).catch(() => null);
        failed.push(`${what}: ${e.message.split('\n')[0]}; the forms hold ${JSON.stringify(valueAt(s?.param, c.key))}, the control shows ${JSON.stringify(shown)}`);
        await app.browser.keys(['Escape']).catch(() => {});
      }
    }
    await flush();
    assert.deepEqual(failed, [], failed.join('\n'));
  });
}
