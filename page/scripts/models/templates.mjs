// Group templates: the information cards and the parameter containers the
// generated definitions are made of. Each caption, hint and option caption is
// given here with its words (English, and Chinese where a folder has them).
import { LOAD_PATTERNS, DOCS_SITE, TEXT_FOLDERS } from './models.mjs'
import { OWN_TEXT_KEYS } from './texts.mjs'

const PARAM_LAYOUT_ATTRS = { class: 'w-full grow param-body overflow-auto columns-2 gap-4' }
const FORM_ATTRS = { class: 'flex flex-col gap-2 gap-y-2' }
const GRID2 = 'w-full grid grid-cols-2 gap-2'
const RESTART_TIP = 'common.paramNeedRestartTips'

/** What one definition is being built with: the model, its text namespace and the id counters. */
export class Ctx {
  constructor(model, registry) {
    this.model = model
    this.registry = registry
    this.prefix = model.code.slice(0, 4).toLowerCase()
    const folder = model.texts ? TEXT_FOLDERS[model.texts] : null
    this.ns = folder?.ns ?? null
    this.split = !!folder?.split
    this.own = new Set(OWN_TEXT_KEYS[model.group] ?? [])
    this.counters = {}
    this.v = model.variant ?? {}
  }

  /** The text key of a caption; its words are recorded for the text files. */
  t(kind, path, en, zh, group) {
    const useNs = this.ns !== null && group !== undefined && this.own.has(group)
    const key = !useNs ? `${kind}.${path}` : this.split ? `${this.ns}_${kind}.${path}` : `${this.ns}.${kind}.${path}`
    this.registry.add(useNs ? this.ns : '', `${kind}.${path}`, en, zh)
    return key
  }

  nextId(layout) {
    const n = (this.counters[layout] = (this.counters[layout] ?? 0) + 1)
    return `${this.prefix}-${layout}-${String(n).padStart(2, '0')}`
  }
}

// ---------------------------------------------------------------------------
// Fields

/**
 * One field. `o.label` [en, zh] is its caption (text path "<key>.<letter>"
 * unless `o.text` names another), `o.tip` [en, zh] its help, `o.ph` [en, zh]
 * its placeholder.
 */
function field(ctx, type, key, letter, o = {}) {
  const valueKey = o.valueKey ?? (letter ? `${key}.${letter}` : key)
  const textPath = o.text ?? valueKey
  const group = o.group ?? key
  const item = { id: `${ctx.prefix}-param-${valueKey.replace(/\./g, '-')}${o.idSuffix ?? ''}`, type, valueKey }
  let labelKey = ''
  if (o.label) labelKey = ctx.t('param', `${textPath}.label`, o.label[0], o.label[1], group)
  item.label = labelKey
  if (o.tip) {
    item.tips = { title: labelKey, content: ctx.t('param', `${textPath}.tips.content`, o.tip[0], o.tip[1], group), disabled: false }
  } else {
    item.tips = { disabled: true }
  }
  item.attrs = { class: o.right ? 'form-item-r' : '', ...(o.top ? { 'label-position': 'top' } : {}), ...(o.attrs ?? {}) }
  item.labelAttrs = { class: o.bold ? 'font-bold' : '' }
  const content = { ...(o.content ?? {}) }
  if (o.ph) content.placeholder = ctx.t('param', `${textPath}.placeholder`, o.ph[0], o.ph[1], group)
  else if (!['tip', 'divider'].includes(type)) content.placeholder = ''
  item.contentAttrs = content
  const hooks = {}
  for (const phase of ['preread', 'prechange', 'postchange', 'postclick', 'validate', 'checkDisabled']) {
    if (o[phase]) hooks[phase] = o[phase]
  }
  if (Object.keys(hooks).length > 0) item.hooks = hooks
  if (o.dep) item.dependentRequired = o.dep
  return item
}

const range = (min, max, include) => ({ type: 'correctNumberRange', params: [include ? { min, max, include } : { min, max }] })

/** A numeric entry kept within [min, max] by its prechange hook. */
function numberInput(ctx, key, letter, min, max, o = {}) {
  return field(ctx, 'input', key, letter, {
    right: true,
    ...o,
    content: { type: 'number', min, max, ...(o.step ? { step: o.step } : {}), style: { maxWidth: '200px' }, ...(o.content ?? {}) },
    prechange: o.prechange ?? [range(min, max, o.include)],
  })
}

function textInput(ctx, key, letter, maxlength, o = {}) {
  return field(ctx, 'input', key, letter, { top: true, ...o, content: { maxlength, style: { maxWidth: '300px' }, ...(o.content ?? {}) } })
}

function onOff(ctx, key, letter, o = {}) {
  const [on, off] = o.values ?? ['1', '0']
  return field(ctx, 'switch', key, letter, { right: true, ...o, content: { activeValue: on, inactiveValue: off } })
}

/** A row of option buttons; `options` are [value, en, zh] with captions under "options.<set>". */
function choice(ctx, key, letter, set, options, o = {}) {
  const group = o.optionGroup ?? key
  return field(ctx, 'button-select', key, letter, {
    top: true,
    ...o,
    content: {
      class: o.gridClass ?? GRID2,
      options: options.map(([value, en, zh]) => ({ label: ctx.t('options', `${set}.${value}`, en, zh, group), value })),
      ...(o.itemClass ? { itemClass: o.itemClass } : {}),
      ...(o.content ?? {}),
    },
  })
}

function alarmMode(ctx, key, letter, optionType, o = {}) {
  return field(ctx, 'alarm-mode-select', key, letter, {
    top: true,
    label: ['Alarm mode', '报警方式'],
    text: `${key}.alarmMode`,
    ...o,
    content: { class: GRID2, optionType },
  })
}

function divider(ctx, name) {
  return { id: `${ctx.prefix}-divider-${name}`, type: 'divider', attrs: {}, labelAttrs: {}, contentAttrs: {} }
}

function restartTip(ctx, name) {
  return {
    id: `${ctx.prefix}-tip-${name}`,
    type: 'tip',
    label: '',
    attrs: {},
    labelAttrs: {},
    contentAttrs: { tips: { content: RESTART_TIP, isIcon: true }, style: { marginLeft: '0px' } },
  }
}

// ---------------------------------------------------------------------------
// Containers

function container(ctx, layout, group, words, items, o = {}) {
  const label = ctx.t('container', `${group}.label`, words[0], words[1], o.textGroup ?? group)
  const tips = words[2]
    ? { title: label, content: ctx.t('container', `${group}.tips.content`, words[2], words[3], o.textGroup ?? group), disabled: false }
    : { disabled: true }
  const componentAttrs = { type: o.type ?? 'base', label, tips, validateStatus: o.validateStatus ?? [group] }
  if (o.span) componentAttrs.style = { columnSpan: 'all' }
  if (o.chnnum !== undefined) {
    componentAttrs.chnnum = o.chnnum
    componentAttrs.chnnumType = 'chnnum'
  }
  return { id: ctx.nextId(layout), componentAttrs, formAttrs: { ...FORM_ATTRS, ...(o.form ?? {}) }, items }
}

// ---- connection ------------------------------------------------------------

function grpsContainer(ctx) {
  const keys = ctx.model.keys
  const tcps = keys.filter((k) => /^tcp\d$/.test(k))
  const items = [
    textInput(ctx, 'apn', 'a', 50, { label: ['APN Name'], ph: ['Please enter the APN name'],
      tip: ['The access point name of the SIM card\'s data service; ask the mobile operator when unsure.'] }),
    textInput(ctx, 'apn', 'b', 30, { label: ['APN user name'], ph: ['Please enter the APN user name'] }),
    textInput(ctx, 'apn', 'c', 30, { label: ['APN password'], ph: ['Please enter the APN password'] }),
  ]
  if (ctx.model.group === 'video') items.push(onOff(ctx, 'apn', 'd', { label: ['Custom APN'], tip: ['Off: the device chooses the APN of its SIM card by itself.'] }))
  items.push(divider(ctx, 'gmt'))
  items.push(field(ctx, 'timezone', 'gmt', 'a', { top: true, label: ['Time zone'], ph: ['Please select the time zone'], content: { style: { maxWidth: '300px' } } }))
  for (const tcp of tcps) {
    const n = tcp.slice(3)
    // The first server is the one the device reports to: it may not be emptied.
    const content = n === '1' ? { required: true } : undefined
    items.push(divider(ctx, tcp))
    items.push(textInput(ctx, tcp, 'a', 50, { label: [n === '1' ? 'Server address' : `Server ${n} address`], ph: ['Please enter the domain name or IP address'], content }))
    items.push(numberInput(ctx, tcp, 'b', 1, 65535, { label: [n === '1' ? 'Server port' : `Server ${n} port`], ph: ['Please enter the port'], content }))
  }
  items.push(restartTip(ctx, 'grps'))
  return container(ctx, 'param', 'grps', ['GPRS Settings', undefined, 'The mobile network and the servers the device reports to.'], items, {
    validateStatus: ['apn', 'gmt', ...tcps],
  })
}

function devidContainer(ctx) {
  const validate = ctx.v.plainDevid
    ? undefined
    : [{ type: 'checkTextLengthValidate', params: [{ isRequired: true, min: 6, max: 20 }] }, { type: 'checkTextNumberValidate' }]
  const item = textInput(ctx, 'devid', 'a', 20, {
    label: ['Device ID'],
    ph: ['Please enter the device ID'],
    content: { minlength: 6 },
    validate,
  })
  return container(ctx, 'param', 'devid', ['Device ID', undefined, 'The number the device identifies itself with on the server: 6 to 20 digits.'], [item])
}

function fotaidContainer(ctx) {
  const item = textInput(ctx, 'fotaid', 'a', 55, {
    label: ['FOTA account'],
    ph: ['Please enter the e-mail address of the account'],
    validate: [{ type: 'checkEmailValidate', params: [{ isRequired: false, message: 'Please enter the correct email format' }] }],
  })
  return container(ctx, 'param', 'fotaid', ['FOTA Account', undefined,
    'Please enter a correct e-mail address. The FOTA account is the login of the firmware update platform, where the device\'s firmware updates are published; ask your administrator for its password.'], [item])
}

function plateContainer(ctx) {
  const item = textInput(ctx, 'plate', 'a', 12, {
    label: ['Licence plate'],
    ph: ['Please enter the licence plate'],
    validate: [{ type: 'checkInputPlate' }],
  })
  return container(ctx, 'param', 'plate', ['Licence Plate', undefined, 'The plate of the vehicle, shown on the platform and in the video watermark.'], [item])
}

function pronumContainer(ctx) {
  const items = ['a', 'b', 'c'].map((l, i) =>
    textInput(ctx, 'pronum', l, 20, { label: [`Admin number ${i + 1}`, `管理员号码${i + 1}`], ph: ['Please enter the phone number', '请输入电话号码'] }),
  )
  return container(ctx, 'param', 'pronum', ['Admin Numbers', '管理员号码', 'Phones allowed to configure the device by SMS.', '允许通过短信配置设备的手机号码。'], items)
}

function sosContainer(ctx) {
  const items = ['a', 'b', 'c'].map((l, i) =>
    textInput(ctx, 'sos', l, 20, { label: [`SOS number ${i + 1}`, `SOS号码${i + 1}`], ph: ['Please enter the phone number', '请输入电话号码'] }),
  )
  return container(ctx, 'param', 'sos', ['SOS Numbers', 'SOS号码', 'Phones the device calls and messages when the SOS button is pressed.', '按下SOS键时设备呼叫并发送短信的号码。'], items)
}

// ---- alarms ----------------------------------------------------------------

/** The alarm-mode option set of the model: 1 (four modes), 2 (two modes). */
function alarmSet(ctx) {
  return ctx.v.alarmModeSet ?? 2
}

function overspeedContainer(ctx) {
  const items = [numberInput(ctx, 'overspeed', 'a', 0, 255, { label: ['Speed limit (km/h)', '超速阈值(km/h)'], ph: ['0: alarm off', '0：关闭报警'] })]
  if (ctx.model.group === 'video' || ctx.model.group === 'others') {
    items.push(numberInput(ctx, 'overspeed', 'b', 0, 600, { label: ['Alarm duration (s)', '持续时间(秒)'], tip: ['How long the speed must stay above the limit before the alarm.', '超过阈值持续多久后报警。'] }))
  } else {
    items.push(alarmMode(ctx, 'overspeed', 'b', alarmSet(ctx)))
  }
  return container(ctx, 'param', 'overspeed', ['Over-speed Alarm', '超速报警', 'An alarm when the vehicle drives faster than the limit.', '车速超过阈值时报警。'], items)
}

function harshContainer(ctx, key) {
  const accel = key === 'harsha'
  const words = accel
    ? ['Harsh Acceleration Alarm', '急加速报警', 'An alarm when the vehicle speeds up faster than the threshold.', '加速度超过阈值时报警。']
    : ['Harsh Braking Alarm', '急减速报警', 'An alarm when the vehicle slows down faster than the threshold.', '减速度超过阈值时报警。']
  const items = [onOff(ctx, key, 'a', { label: ['Alarm switch', '报警开关'] })]
  const threshold = { label: ['Threshold (m/s²)', '阈值(m/s²)'], step: 0.1, text: `${key}.threshold` }
  if (ctx.model.group === 'video') {
    items.push(numberInput(ctx, key, 'b', 0.1, 10, threshold))
  } else {
    items.push(alarmMode(ctx, key, 'b', alarmSet(ctx)))
    items.push(numberInput(ctx, key, 'c', 0.1, 10, threshold))
  }
  return container(ctx, 'param', key, words, items)
}

function sharptContainer(ctx) {
  const items = [onOff(ctx, 'sharpt', 'a', { label: ['Alarm switch', '报警开关'] })]
  let letters = ['b', 'c', 'd', 'e', 'f']
  if (ctx.model.group !== 'video') {
    items.push(alarmMode(ctx, 'sharpt', 'b', alarmSet(ctx)))
    letters = ['c', 'd', 'e', 'f', 'g']
  }
  const [thr, angleLow, speedLow, angleHigh, speedHigh] = letters
  items.push(numberInput(ctx, 'sharpt', thr, 0.1, 10, { label: ['Threshold (m/s²)', '阈值(m/s²)'], step: 0.1, text: 'sharpt.threshold' }))
  items.push(numberInput(ctx, 'sharpt', angleLow, 1, 180, { label: ['Alarm angle at low speed (°)', '低速报警角度(°)'], text: 'sharpt.angleLow' }))
  items.push(numberInput(ctx, 'sharpt', speedLow, 1, 255, { label: ['Low speed up to (km/h)', '低速上限(km/h)'], text: 'sharpt.speedLow' }))
  items.push(numberInput(ctx, 'sharpt', angleHigh, 1, 180, { label: ['Alarm angle at high speed (°)', '高速报警角度(°)'], text: 'sharpt.angleHigh' }))
  items.push(numberInput(ctx, 'sharpt', speedHigh, 1, 255, { label: ['High speed from (km/h)', '高速下限(km/h)'], text: 'sharpt.speedHigh' }))
  return container(ctx, 'param', 'sharpt', ['Sharp Turn Alarm', '急转弯报警', 'An alarm when the vehicle turns sharper than the angle for its speed.', '转弯角度超过对应车速的阈值时报警。'], items)
}

function lowvContainer(ctx) {
  const battery = ['work', 'mileage'].includes(ctx.model.group)
  const items = battery
    ? [numberInput(ctx, 'lowv', 'a', 3.4, 4.1, { include: [0], step: 0.1, label: ['Battery alarm voltage (V)', '电池报警电压(V)'], text: 'lowv.battery', ph: ['0: alarm off', '0：关闭报警'] })]
    : [numberInput(ctx, 'lowv', 'a', 0, 36, { step: 0.1, label: ['Low voltage (V)', '低电压阈值(V)'], ph: ['0: alarm off', '0：关闭报警'] })]
  if (ctx.model.group !== 'video') items.push(alarmMode(ctx, 'lowv', 'b', alarmSet(ctx)))
  return container(ctx, 'param', 'lowv', ['Low Power Alarm', '低电报警', 'An alarm when the supply falls below the voltage.', '供电电压低于阈值时报警。'], items)
}

// ---- working mode and intervals ---------------------------------------------

// Entered in minutes (1 to 1440), stored in seconds: the range hook runs on the seconds.
const minutes = { preread: [{ type: 'second2minute' }], prechange: [{ type: 'minute2second' }, range(60, 86400)] }
const modeIs = (value, valueKey = 'workmode.a') => [{ type: 'include', value, valueKey }]
const clockTip = ['Support setting up four sets of alarms.When no alarm is set, the default wake-up interval is 24 hours.', '最多可设置四组闹钟；未设置闹钟时，默认每24小时唤醒一次。']

function heartField(ctx) {
  return numberInput(ctx, 'heart', 'a', 60, 65535, { label: ['Heartbeat interval (s)', '心跳间隔(秒)'], tip: ['How often the device tells the server it is online.', '设备向服务器报告在线的间隔。'] })
}

function alarmClock(ctx, valueKey, dep, textPath = 'workmode.c') {
  const key = valueKey.split('.')[0]
  const label = ctx.t('param', `${textPath}.label`, 'Alarm clock', '闹钟', key)
  const content = ctx.t('param', `${textPath}.tips.content`, clockTip[0], clockTip[1], key)
  return {
    id: `${ctx.prefix}-param-${valueKey.replace(/\./g, '-')}-clock`,
    type: 'alarm-clock',
    valueKey,
    label: '',
    tips: { disabled: true },
    attrs: { class: '', 'label-position': 'top' },
    labelAttrs: { class: '' },
    contentAttrs: { label, placeholder: '', tips: { title: label, content, disabled: false } },
    dependentRequired: dep,
  }
}

const WORK_MODES = {
  clock: [['1', 'Tracking mode', '追踪模式'], ['2', 'Alarm clock mode', '闹钟模式']],
  repeat: [['1', 'Timed mode', '定时模式'], ['2', 'Alarm clock mode', '闹钟模式']],
  sleep: [['1', 'Tracking mode', '追踪模式'], ['2', 'Power saving mode', '省电模式'], ['3', 'Deep sleep mode', '深度休眠模式']],
  hz7c: [['1', 'Interval mode', '间隔模式'], ['2', 'Daily mode', '每日模式']],
  kq: [['1', 'Tracking mode', '追踪模式'], ['2', 'Deep power saving mode', '深度省电模式'], ['3', 'Intelligent power saving mode', '智能省电模式']],
  kb7l: [['1', 'Continuous mode', '连续模式'], ['2', 'Power saving mode', '省电模式']],
}

function workmodeContainer(ctx) {
  const kind = ctx.model.group === 'debug' ? ctx.v.workmode ?? 'kq' : ctx.v.workmode
  const modes = WORK_MODES[kind]
  const setName = `workmode.${kind}`
  const items = []
  const modeField = (extra) =>
    choice(ctx, 'workmode', 'a', setName, modes, {
      label: ['Working mode', '工作模式'],
      itemClass: modes.length % 2 === 1 ? 'last:col-span-2' : undefined,
      ...extra,
    })
  const heart = ctx.model.keys.includes('heart') ? [heartField(ctx)] : []

  if (kind === 'kq') {
    items.push(modeField({}))
    items.push(numberInput(ctx, 'workmode', 'b', 10, 86400, { label: ['Upload interval (s)', '上传间隔(秒)'] }))
  } else if (kind === 'kb7l') {
    items.push(
      modeField({
        postchange: [
          { type: 'clear', params: [['workmode.c']] },
          { type: 'setDefaultValue', params: [[
            { condition: modeIs(['1']), default: '30', valueKey: 'workmode.b', type: 1 },
            { condition: modeIs(['2']), default: '3600', valueKey: 'workmode.b', type: 1 },
          ]] },
        ],
      }),
    )
    items.push(numberInput(ctx, 'workmode', 'b', 10, 86400, {
      label: ['Upload interval (s)', '上传间隔(秒)'],
      prechange: [{ type: 'correctNumberRangeWithCondition', params: [
        { condition: modeIs(['1']), range: { min: 10, max: 3600 }, valueKey: 'workmode.b' },
        { condition: modeIs(['2']), range: { min: 600, max: 86400 }, valueKey: 'workmode.b' },
      ] }],
    }))
  } else if (kind === 'clock' || kind === 'sleep') {
    items.push(
      modeField({
        postchange: [
          { type: 'clear', params: [['workmode.c']] },
          { type: 'setDefaultValue', params: [[
            { condition: modeIs(['1']), default: '600', valueKey: 'workmode.b', type: 1 },
            kind === 'clock'
              ? { condition: modeIs(['2']), default: '', valueKey: 'workmode.c', type: 1 }
              : { condition: [{ type: 'exclude', value: ['1'], valueKey: 'workmode.a' }], default: '24', valueKey: 'workmode.c', type: 1 },
          ]] },
        ],
      }),
    )
    items.push(numberInput(ctx, 'workmode', 'b', 1, 1440, { label: ['Upload interval (min)', '上传间隔(分钟)'], dep: modeIs(['1']), ...minutes }))
    if (kind === 'clock') items.push(alarmClock(ctx, 'workmode.c', modeIs(['2'])))
    else items.push(numberInput(ctx, 'workmode', 'c', 1, 168, { label: ['Wake-up interval (h)', '唤醒间隔(小时)'], text: 'workmode.c.sleep', dep: modeIs(['2', '3']) }))
  } else if (kind === 'repeat') {
    const clock = ctx.v.clockField
    const toInterval = { type: 'resetValue', params: [{ type: 1, list: [{ valueKey: 'workmode.b', value: '0' }] }] }
    items.push(
      modeField({
        postchange: [
          { type: 'clear', params: [['workmode.c', 'workmode.d']] },
          { type: 'setDefaultValue', params: [[
            { condition: modeIs(['1']), default: '600', valueKey: 'workmode.b', type: 1 },
            { condition: modeIs(['2']), default: '', valueKey: `workmode.${clock}`, type: 1 },
          ]] },
        ],
      }),
    )
    items.push(numberInput(ctx, 'workmode', 'b', 0, 1440, {
      label: ['Upload interval (min)', '上传间隔(分钟)'],
      dep: modeIs(['1']),
      preread: minutes.preread,
      prechange: [{ type: 'minute2second' }, range(0, 86400)],
      postchange: [{ type: 'resetValue', params: [{ type: 1, list: [{ valueKey: 'workmode.c', value: '' }, { valueKey: 'workmode.d', value: '' }] }] }],
    }))
    const repeatDays = [['0', 'Everyday', '每天'], ['1', 'Monday', '星期一'], ['2', 'Tuesday', '星期二'], ['3', 'Wednesday', '星期三'],
      ['4', 'Thursday', '星期四'], ['5', 'Friday', '星期五'], ['6', 'Saturday', '星期六'], ['7', 'Sunday', '星期日']]
    const kz7b = ctx.v.checkKz7b
    items.push(field(ctx, 'select', 'workmode', 'c', {
      right: true,
      label: ['Repetition', '重复'],
      text: 'workmode.c.repeat',
      ph: ['Please select the repetition', '请选择重复方式'],
      dep: modeIs(['1']),
      idSuffix: '-repeat',
      content: {
        style: { maxWidth: '200px' },
        clearable: true,
        options: repeatDays.map(([value, en, zh]) => ({ label: ctx.t('options', `alarmRepat.${value}`, en, zh), value })),
      },
      postchange: [toInterval],
      validate: kz7b ? [{ type: 'checkKz7bWorkmode', params: [{ isRequired: true, key: 'c' }] }] : undefined,
    }))
    items.push(field(ctx, 'time', 'workmode', 'd', {
      right: true,
      label: ['Time of the report', '上报时间'],
      text: 'workmode.d.1',
      ph: ['Please select the time', '请选择时间'],
      dep: modeIs(['1']),
      idSuffix: '-time',
      content: { format: 'HH:mm', 'value-format': 'HH:mm', style: { maxWidth: '200px' } },
      postchange: [toInterval],
      validate: kz7b ? [{ type: 'checkKz7bWorkmode', params: [{ isRequired: true, key: 'd' }] }] : undefined,
    }))
    items.push(alarmClock(ctx, `workmode.${clock}`, modeIs(['2']), clock === 'd' ? 'workmode.d.2' : 'workmode.c'))
  } else if (kind === 'hz7c') {
    const check = (key) => [{ type: 'checkHz7cWorkmode', params: [{ isRequired: true, key }] }]
    items.push(
      modeField({
        postchange: [
          { type: 'clear', params: [['workmode.b', 'workmode.c']] },
          { type: 'setDefaultValue', params: [[
            { condition: modeIs(['1']), default: '600', valueKey: 'workmode.b', type: 1 },
            { condition: modeIs(['1']), default: '30', valueKey: 'workmode.c', type: 1 },
            { condition: modeIs(['2']), default: '08:00', valueKey: 'workmode.b', type: 1 },
            { condition: modeIs(['2']), default: '24', valueKey: 'workmode.c', type: 1 },
          ]] },
          { type: 'clearValidateError', params: [['workmode.b', 'workmode.c']] },
        ],
        validate: check('a'),
      }),
    )
    items.push(numberInput(ctx, 'workmode', 'b', 10, 43200, { label: ['Upload interval (s)', '上传间隔(秒)'], text: 'workmode.b.1', dep: modeIs(['1']), validate: check('b'), idSuffix: '-interval' }))
    items.push(numberInput(ctx, 'workmode', 'c', 5, 43200, { label: ['Working duration (min)', '工作时长(分钟)'], text: 'workmode.c.1', dep: modeIs(['1']), validate: check('c'), idSuffix: '-duration' }))
    items.push(field(ctx, 'time', 'workmode', 'b', {
      right: true,
      label: ['Start time of the interval', '起始时间'],
      text: 'workmode.b.2',
      ph: ['Please select the time', '请选择时间'],
      dep: modeIs(['2']),
      idSuffix: '-start',
      content: { format: 'HH:mm', 'value-format': 'HH:mm', style: { maxWidth: '200px' } },
      validate: check('b'),
    }))
    items.push(numberInput(ctx, 'workmode', 'c', 0, 1440, { label: ['Interval of enabling GPS (h)', 'GPS开启间隔(小时)'], text: 'workmode.c.2', dep: modeIs(['2']), validate: check('c'), idSuffix: '-gps' }))
  }
  items.push(...heart)
  return container(ctx, 'param', 'workmode', ['Working Mode', '工作模式', 'How often the device reports and when it sleeps.', '设备的上报频率与休眠方式。'], items, {
    validateStatus: ['workmode', ...(heart.length ? ['heart'] : [])],
  })
}

/** Report intervals per state, for models whose reint codec splits channels. */
const REINT_CHANNELS = { all: ['1', '2', '3'], two: ['1', '2'], three: ['1', '2', '3'], first: ['1'], oneToThree: ['1', '2', '3'] }
const REINT_STATES = { 1: ['ACC ON', 'ACC开'], 2: ['ACC OFF', 'ACC关'], 3: ['Sleep', '休眠'] }

function reintContainer(ctx) {
  const items = []
  const v = ctx.v.reint
  if (v) {
    for (const ch of REINT_CHANNELS[v]) {
      const [state, stateZh] = REINT_STATES[ch]
      items.push(field(ctx, 'text', 'reint', ch, {
        label: [state, stateZh],
        text: `reint.${ch}.state`,
        bold: true,
        valueKey: '',
        idSuffix: `reint-${ch}`,
        content: { value: ' ', defaultValue: '' },
      }))
      items.push(numberInput(ctx, 'reint', `${ch}.1`, 0, 65535, { label: ['Time interval (s)', '时间间隔(秒)'], text: 'reint.time', ph: ['0: off', '0：关闭'] }))
      items.push(numberInput(ctx, 'reint', `${ch}.2`, 0, 65535, { label: ['Distance interval (m)', '距离间隔(米)'], text: 'reint.distance', ph: ['0: off', '0：关闭'] }))
    }
  } else if (ctx.model.group === 'others') {
    items.push(numberInput(ctx, 'reint', 'a', 10, 86400, { label: ['Upload interval (s)', '上传间隔(秒)'], text: 'reint.interval' }))
  } else {
    return reportContainer(ctx)
  }
  return container(ctx, 'param', 'reint', ['Upload Interval', '上传间隔', 'How often the device reports its position in each state.', '各状态下设备上报位置的间隔。'], items, {
    textGroup: 'reint',
  })
}

/** The report-interval group: a mode that chooses how the interval is kept. */
function reportContainer(ctx) {
  const clock = !!ctx.v.clock
  const modes = [['0', 'Off', '关闭'], ['1', 'Tracking', '追踪'], ['2', 'Standard', '标准'], ['3', 'Power saving', '省电']]
  if (clock) modes.push(['4', 'Alarm clock', '闹钟'])
  const items = [
    choice(ctx, 'reint', 'a', 'reint', modes, {
      label: ['Report mode', '上报模式'],
      itemClass: modes.length % 2 === 1 ? 'last:col-span-2' : undefined,
      postchange: [
        { type: 'clear', params: [clock ? ['reint.b', 'reint.c'] : ['reint.b']] },
        { type: 'setDefaultValue', params: [[
          { condition: modeIs(['1'], 'reint.a'), default: '1', valueKey: 'reint.b', type: 1 },
          { condition: modeIs(['2'], 'reint.a'), default: '10', valueKey: 'reint.b', type: 1 },
          { condition: modeIs(['3'], 'reint.a'), default: '60', valueKey: 'reint.b', type: 1 },
        ]] },
      ],
    }),
    numberInput(ctx, 'reint', 'b', 1, 1440, {
      label: ['Report interval (min)', '上报间隔(分钟)'],
      checkDisabled: [{ type: 'include', value: clock ? ['0', '4'] : ['0'], valueKey: 'reint.a' }],
      prechange: [{ type: 'correctNumberRangeWithCondition', params: [
        { condition: modeIs(['1'], 'reint.a'), range: { min: 1, max: 5 }, valueKey: 'reint.b' },
        { condition: modeIs(['2'], 'reint.a'), range: { min: 5, max: 60 }, valueKey: 'reint.b' },
        { condition: modeIs(['3'], 'reint.a'), range: { min: 60, max: 1440 }, valueKey: 'reint.b' },
      ] }],
    }),
  ]
  if (clock) items.push(alarmClock(ctx, 'reint.c', modeIs(['4'], 'reint.a'), 'reint.c'))
  return container(ctx, 'param', 'reint', ['Report Mode', '上报模式', 'Choose how often the device reports its position.', '选择设备上报位置的频率。'], items, {
    textGroup: 'reint',
  })
}

function flymodeContainer(ctx) {
  const item = numberInput(ctx, 'flymode', 'a', 0, 1440, { label: ['Upload interval in airplane mode (min)', '飞行模式上传间隔(分钟)'], ph: ['0: off', '0：关闭'] })
  return container(ctx, 'param', 'flymode', ['Airplane Mode', '飞行模式', 'The device switches its radio off between reports.', '两次上报之间关闭无线模块。'], [item], { textGroup: 'flymode' })
}

// ---- audio, misc -------------------------------------------------------------

function audioContainer(ctx) {
  const k = ctx.model.keys
  const items = []
  if (k.includes('micen')) items.push(onOff(ctx, 'micen', 'a', { label: ['Audio collection', '录音'] }))
  if (k.includes('audioin')) items.push(onOff(ctx, 'audioin', 'a', { label: ['Audio input', '音频输入'] }))
  if (k.includes('spkvol')) items.push(numberInput(ctx, 'spkvol', 'a', 0, 10, { label: ['Speaker volume', '扬声器音量'] }))
  if (k.includes('audioout')) {
    items.push(numberInput(ctx, 'audioout', 'a', 0, 10, { label: ['Active safety audio volume', '主动安全播报音量'] }))
    items.push(numberInput(ctx, 'audioout', 'b', 0, 10, { label: ['Intercom volume', '对讲音量'] }))
  }
  if (k.includes('welvoice')) items.push(onOff(ctx, 'welvoice', 'a', { label: ['Power-on sound', '开机提示音'] }))
  if (items.length === 0) return null
  const validateStatus = ['micen', 'audioin', 'spkvol', 'audioout', 'welvoice'].filter((x) => k.includes(x))
  return container(ctx, 'param', 'micen', ['Audio Settings', '音频设置', 'Recording and the volumes of the device\'s speaker.', '录音与设备扬声器音量。'], items, { validateStatus, textGroup: 'micen' })
}

function sdtContainer(ctx) {
  const item = numberInput(ctx, 'sdt', 'a', 0, 3600, { label: ['Delay (s)', '延时(秒)'], tip: ['How long recording goes on after the ignition is off.', '熄火后继续录像的时长。'] })
  return container(ctx, 'param', 'sdt', ['Delayed Stop of Recording', '延时停止录像'], [item], { textGroup: 'sdt' })
}

// ---- mileage group -------------------------------------------------------------

function mileageContainers(ctx) {
  const out = []
  out.push(container(ctx, 'param', 'agps', ['GNSS Settings', 'GNSS设置'], [onOff(ctx, 'agps', 'a', { label: ['Assisted GNSS', '辅助定位'], tip: ['Downloads satellite data over the network for a faster first fix.', '通过网络下载星历以加快首次定位。'] })]))
  out.push(container(ctx, 'param', 'autocall', ['Call Settings', '通话设置'], [
    choice(ctx, 'autocall', 'a', 'autocall', [['0', 'Ring', '响铃'], ['1', 'Answer automatically', '自动接听']], { label: ['Incoming calls', '来电设置'] }),
  ]))
  out.push(container(ctx, 'param', 'mileage', ['Mileage', '里程'], [
    onOff(ctx, 'mileage', 'a', { label: ['Upload mileage', '上传里程'] }),
    numberInput(ctx, 'mileage', 'b', 0, 999999, {
      label: ['Mileage (km)', '里程(km)'],
      step: 0.1,
      preread: [{ type: 'm2km' }],
      prechange: [{ type: 'km2m' }, range(0, 999999000)],
    }),
  ]))
  out.push(container(ctx, 'param', 'motion', ['Motion Detection', '运动检测'], [
    numberInput(ctx, 'motion', 'a', 10, 2000, { label: ['Vibration threshold (mg)', '振动阈值(mg)'] }),
    numberInput(ctx, 'motion', 'b', 10, 3600, { label: ['Static sleep after (s)', '静止休眠时间(秒)'] }),
    numberInput(ctx, 'motion', 'c', 1, 60, { label: ['Vibration to wake up (s)', '振动唤醒时间(秒)'] }),
  ], { textGroup: 'motion' }))
  out.push(container(ctx, 'param', 'turnsw', ['Corner Composition', '拐点补传'], [onOff(ctx, 'turnsw', 'a', { label: ['Report at corners', '拐点上报'] })], { textGroup: 'turnsw' }))
  return out
}

/** The alarm layout of the mileage group (its menu does not list it). */
function mileageAlarmLayout(ctx) {
  const set3 = (key, letter) => alarmMode(ctx, key, letter, 3, { group: 'alarmMode' })
  const items = [
    container(ctx, 'alarm', 'overspeed', ['Over-speed Alarm', '超速报警'], [
      numberInput(ctx, 'overspeed', 'a', 0, 255, { label: ['Speed limit (km/h)', '超速阈值(km/h)'] }),
      numberInput(ctx, 'overspeed', 'b', 0, 600, { label: ['Alarm duration (s)', '持续时间(秒)'] }),
      set3('overspeed', 'c'),
    ]),
    container(ctx, 'alarm', 'sosa', ['SOS Alarm', 'SOS报警'], [onOff(ctx, 'sosa', 'a', { label: ['Alarm switch', '报警开关'] }), set3('sosa', 'b')], { textGroup: 'alarm' }),
    container(ctx, 'alarm', 'shakea', ['Shake Alarm', '震动报警'], [onOff(ctx, 'shakea', 'a', { label: ['Alarm switch', '报警开关'] }), set3('shakea', 'b')], { textGroup: 'alarm' }),
    container(ctx, 'alarm', 'lowv', ['Low Power Alarm', '低电报警'], [
      onOff(ctx, 'lowv', 'a', { label: ['Alarm switch', '报警开关'], text: 'lowv.switch' }),
      numberInput(ctx, 'lowv', 'b', 3.4, 4.1, { step: 0.1, label: ['Battery alarm voltage (V)', '电池报警电压(V)'], text: 'lowv.battery' }),
      set3('lowv', 'c'),
    ]),
    container(ctx, 'alarm', 'powa', ['Power Alarm', '断电报警'], [
      onOff(ctx, 'powa', 'a', { label: ['Alarm switch', '报警开关'] }),
      numberInput(ctx, 'powa', 'b', 0, 300, { label: ['Delay (s)', '延时(秒)'] }),
      set3('powa', 'c'),
    ], { textGroup: 'alarm' }),
  ]
  return { attrs: PARAM_LAYOUT_ATTRS, items }
}

// ---- others --------------------------------------------------------------------

function othersContainers(ctx) {
  return [
    container(ctx, 'param', 'flightmode', ['Flight Mode', '飞行模式'], [onOff(ctx, 'flightmode', 'a', { label: ['Flight mode', '飞行模式'] })]),
    container(ctx, 'param', 'shakea', ['Shake Alarm', '震动报警'], [onOff(ctx, 'shakea', 'a', { label: ['Shake alarm', '震动报警'] })]),
    container(ctx, 'param', 'shifta', ['Shift Alarm', '位移报警'], [onOff(ctx, 'shifta', 'a', { label: ['Shift alarm', '位移报警'] })]),
  ]
}

// ---- driver card ------------------------------------------------------------------

function drivercardContainer(ctx) {
  const items = [
    textInput(ctx, 'drivercard', 'a', 20, { label: ['Card number', '卡号'], ph: ['Please enter the card number', '请输入卡号'] }),
    textInput(ctx, 'drivercard', 'b', 15, { label: ['Cardholder name', '持卡人姓名'], ph: ['Please enter the name', '请输入姓名'] }),
    textInput(ctx, 'drivercard', 'c', 20, { label: ['Licence number', '驾驶证号'], ph: ['Please enter the licence number', '请输入驾驶证号'] }),
    field(ctx, 'date-picker', 'drivercard', 'd', {
      top: true,
      label: ['Issue date', '发证日期'],
      ph: ['Please select the date', '请选择日期'],
      content: { valueFormat: 'YYYYMMDD', style: { maxWidth: '300px' } },
    }),
    textInput(ctx, 'drivercard', 'e', 48, { label: ['Custom data', '自定义数据'], ph: ['Please enter the custom data', '请输入自定义数据'] }),
  ]
  return container(ctx, 'param', 'drivercard', ['Driver Card', '司机卡', 'The data written to the driver card.', '写入司机卡的数据。'], items, { textGroup: 'drivercard' })
}

// ---- video ----------------------------------------------------------------------------

function videoLayout(ctx) {
  const v = ctx.v
  const k = ctx.model.keys
  const items = []
  const settings = [
    choice(ctx, 'vencode', 'a', 'vencode', [['0', 'H264'], ['1', 'H265']], { label: ['Encoding format', '编码格式'], group: 'vencode' }),
  ]
  const chnnumPrechange = v.chnnumMax
    ? [{ type: 'correctNumberRangeWithCondition', params: [{ condition: [{ type: 'maxEqualValueKey', valueKey: 'chnnum.b' }], range: { min: 1, max: 16 }, valueKey: 'chnnum.a' }] }]
    : [range(1, 16)]
  settings.push(numberInput(ctx, 'chnnum', 'a', 1, 16, { label: ['Number of channels', '通道数'], tip: ['How many camera channels the device records.', '设备录像的摄像头通道数量。'], prechange: chnnumPrechange }))
  if (k.includes('vres')) {
    settings.push(field(ctx, 'button-select', 'vres', 'a', {
      top: true,
      label: ['Resolution', '分辨率'],
      valueKey: 'vres.a.v',
      text: 'vres.a',
      content: { class: GRID2, optionsType: { valueKey: 'vres.a.options' }, tipDisabled: true },
    }))
  }
  if (v.resolution) {
    settings.push(field(ctx, 'button-select', 'resolution', '', {
      top: true,
      label: ['Recording resolution', '录像分辨率'],
      valueKey: '',
      text: 'resolution',
      idSuffix: 'resolution',
      content: { class: GRID2, isMulti: true, itemClass: 'disabled-active-item', tipDisabled: true,
        options: [['720P', '720P'], ['1080P', '1080P']].map(([value, en]) => ({ label: ctx.t('options', `resolution.${value}`, en, en, 'resolution'), value })) },
      preread: [{ type: 'setDefaultValue', params: [[{ condition: [{ type: 'default' }], default: ['1080P'] }]] }],
    }))
  }
  settings.push(restartTip(ctx, 'video'))
  items.push(container(ctx, 'video', 'video', ['Video Settings', '视频设置'], settings, { validateStatus: ['vencode', 'chnnum', ...(k.includes('vres') ? ['vres'] : [])] }))

  items.push(container(ctx, 'video', 'watermark', ['Video Watermark', '视频水印', 'What the recorded pictures show in their corner.', '录像画面角落显示的内容。'], [
    choice(ctx, 'osddate', 'a', 'osddate', [['0', 'DDMMYY'], ['1', 'MMDDYY'], ['2', 'YYMMDD']], { label: ['Timestamp format', '时间格式'], gridClass: 'w-full grid grid-cols-3 gap-2' }),
    choice(ctx, 'osdsu', 'a', 'osdsu', [['0', 'km/h'], ['1', 'mp/h']], { label: ['Speed unit', '速度单位'] }),
  ], { validateStatus: ['osddate', 'osdsu'] }))

  const tableAttrs = v.videoTable === 'fixed' ? { columnType: 2, lengthType: 'fixed', fixedLength: 3 } : {}
  items.push(container(ctx, 'video', 'videop', ['Live Settings', '直播设置', 'The data rate of each camera channel\'s live stream.', '各摄像头通道直播码流。'], [
    {
      id: `${ctx.prefix}-param-videop`,
      type: 'video-channel-table',
      valueKey: 'videop',
      label: '',
      tips: { disabled: true },
      attrs: { class: '', maxHeight: '210px' },
      labelAttrs: { class: '' },
      contentAttrs: { placeholder: '', style: { width: '100%' }, ...tableAttrs },
    },
  ], { span: true }))

  if (v.avshow) {
    const scenes = (v.avshow === 8 ? [1, 2, 4, 6, 8] : [1, 2, 4]).map((n) => ({
      label: ctx.t('options', `scene.${n}`, `${['', 'One', 'Two', '', 'Four', '', 'Six', '', 'Eight'][n]} Scene`, undefined, 'scene'),
      value: n,
    }))
    const avshow = {
      id: `${ctx.prefix}-param-avshow`,
      type: 'video-avshow',
      valueKey: 'avshow',
      label: '',
      tips: { disabled: true },
      attrs: { class: '' },
      labelAttrs: { class: '' },
      contentAttrs: { chnnum: v.avshow, options: scenes, type: 'chnnum', placeholder: '', style: { width: '100%' } },
    }
    if (v.avshow === 8) avshow.hooks = { postchange: [{ type: 'changeCommonValue', params: [{ key: 'avshow' }] }] }
    const words = v.avshow === 8
      ? ['AV Screen Display Settings', undefined, 'Set the display layout of the AV screen. A channel can only be set in one pane.']
      : ['AV Screen Display Settings']
    items.push(container(ctx, 'video', 'avshow', words, [avshow], { span: true }))
    items.push(container(ctx, 'video', 'ioshow', ['IO-triggered Channel Enlargement', 'IO触发通道放大', 'Which channel fills the screen when an IO input is triggered.', 'IO输入触发时全屏显示的通道。'], [], {
      type: 'video-ioshow',
      chnnum: v.avshow,
    }))
  }
  return { attrs: PARAM_LAYOUT_ATTRS, items }
}

// ---- AI ---------------------------------------------------------------------------------

const AI_FUNCTIONS = [
  ['adas', 'ADAS', 'The channel of the road-facing camera that watches traffic ahead.'],
  ['dms', 'DMS', 'The channel of the cabin camera that watches the driver.'],
  ['bsd', 'BSD', 'The channels of the side cameras that watch the blind spots.'],
]

function aiLayout(ctx) {
  const v = ctx.v
  const k = ctx.model.keys
  const items = []
  if (k.includes('aisup')) {
    const channels = 'abcdefgh'.slice(0, v.aisup ?? 4).split('')
    const options = channels.map((c, i) => ({ label: ctx.t('options', `aisup.${c}`, `CH${i + 1}`, `CH${i + 1}`), value: c }))
    const fields = AI_FUNCTIONS.map(([id, name]) => {
      let preread
      let prechange
      let extra = {}
      if (v.kl7pAisup) {
        const multi = id === 'bsd'
        const params = multi ? { id, isMulti: true, max: 4, options: channels.slice(2) } : { id, max: 1, chOnly: true }
        preread = [{ type: 'getKl7pAisup', params: [params] }]
        prechange = [{ type: 'setKl7pAisup', params: [{ ...params, separator: '+', options: undefined }] }]
        extra = { isMulti: multi, clearable: true }
      } else if (id === 'bsd') {
        preread = [{ type: 'getAisup', params: [{ id, isMulti: true }] }]
        prechange = [{ type: 'setAisup', params: [{ id, separator: '+', isMulti: true, max: 2, chOnly: true, exchange: true }] }]
        extra = { isMulti: true, clearable: true }
      } else {
        preread = [{ type: 'getAisup', params: [{ id, isMulti: false }] }]
        prechange = [{ type: 'setAisup', params: [{ id, separator: '+' }] }]
        extra = { clearable: true }
      }
      return field(ctx, 'button-select', 'aisup', '', {
        top: true,
        valueKey: 'aisup',
        text: `aisup.${id}`,
        idSuffix: `-${id}`,
        label: [`${name} channel`, `${name}通道`],
        content: { class: `w-full grid grid-cols-${channels.length > 4 ? 4 : channels.length} gap-2`, options, tipDisabled: true, ...extra },
        preread,
        prechange: JSON.parse(JSON.stringify(prechange)),
      })
    })
    items.push(container(ctx, 'ai', 'aisup', ['AI Capability', 'AI能力', 'On which camera channel each AI function runs.', '每项AI功能所在的摄像头通道。'], [...fields, restartTip(ctx, 'aisup')]))
  }
  if (k.includes('aipas')) {
    const tableType = v.aiTable ?? 'ai-alarm-dynamic-table'
    const table = {
      id: `${ctx.prefix}-param-aipas`,
      type: tableType,
      valueKey: 'aipas',
      label: '',
      tips: { disabled: true },
      attrs: { class: '' },
      labelAttrs: { class: '' },
      contentAttrs: { placeholder: '', style: { width: '100%' }, type: 'adas', rowType: v.rowType ?? 2 },
    }
    items.push(container(ctx, 'ai', 'adas', ['AI Events', 'AI事件', 'The alarms of each AI function as the device reports them.', '设备上报的各AI功能报警参数。'], [table], {
      type: 'aipas-dynamic',
      span: true,
      validateStatus: ['aipas'],
    }))
  }
  if (k.includes('humanoid')) {
    items.push(container(ctx, 'ai', 'humanoid', ['Human Detection', '人形检测', 'Warns of people close to the vehicle.', '车辆附近有人时报警。'], [
      onOff(ctx, 'humanoid', 'a', { label: ['Detection', '检测开关'] }),
      onOff(ctx, 'humanoid', 'b', { label: ['Alarm sound', '报警声音'] }),
      onOff(ctx, 'humanoid', 'c', { label: ['Alarm light', '报警灯光'] }),
      numberInput(ctx, 'humanoid', 'd', 0, 3600, { label: ['Alarm interval (s)', '报警间隔(秒)'] }),
      numberInput(ctx, 'humanoid', 'e', 0, 255, { label: ['Works up to (km/h)', '最高工作车速(km/h)'] }),
    ]))
  }
  if (k.includes('aishownsw')) {
    const onOffText = { values: ['on', 'off'] }
    items.push(container(ctx, 'ai', 'aishownsw', ['Detection Frame Drawing', '算法画框'], [
      onOff(ctx, 'aishownsw', 'a', { ...onOffText, label: ['Vanishing point', '消失点'] }),
      onOff(ctx, 'aishownsw', 'b', { ...onOffText, label: ['Lane lines', '车道线'] }),
      onOff(ctx, 'aishownsw', 'c', { ...onOffText, label: ['Vehicle ahead', '前车框'] }),
      onOff(ctx, 'aishownsw', 'd', { ...onOffText, label: ['Face features', '人脸特征框'] }),
    ], { textGroup: 'aishownsw' }))
    items.push(container(ctx, 'ai', 'aidemosw', ['AI Demo', 'AI演示'], [
      onOff(ctx, 'aidemosw', 'a', { values: ['on', 'off'], label: ['Demo mode', '演示模式'] }),
      numberInput(ctx, 'aisimulatespeed', 'a', 0, 255, { label: ['Simulated speed (km/h)', '模拟车速(km/h)'] }),
    ], { validateStatus: ['aidemosw', 'aisimulatespeed'], textGroup: 'aidemosw' }))
  }
  if (k.includes('readas')) {
    const label = ctx.t('param', 'readas.a.label', 'Restore AI settings', '恢复AI出厂设置', 'readas')
    items.push(container(ctx, 'ai', 'readas', ['AI Factory Settings', 'AI出厂设置', 'Restores the AI settings of the device to their factory state.', '将设备的AI设置恢复为出厂状态。'], [
      {
        id: `${ctx.prefix}-param-readas-a`,
        type: 'button',
        valueKey: 'readas.a',
        label: '',
        tips: { disabled: true },
        attrs: { class: '' },
        labelAttrs: { class: '' },
        contentAttrs: { label, icon: 'restore', size: 'small', type: 'primary', class: 'w-full' },
        hooks: { postclick: [{ type: 'readas' }] },
      },
    ]))
  }
  return { attrs: PARAM_LAYOUT_ATTRS, items }
}

function cameraLayout(ctx) {
  return {
    attrs: PARAM_LAYOUT_ATTRS,
    items: [
      {
        id: ctx.nextId('camera'),
        componentAttrs: { type: 'camera', label: '', tips: { disabled: true }, validateStatus: [] },
        formAttrs: { ...FORM_ATTRS, componentType: 'div', style: { columnSpan: 'all' } },
        items: [
          {
            id: `${ctx.prefix}-param-camerachannel`,
            type: 'camera-channel-show',
            valueKey: 'camerachannel.a',
            componentType: 'div',
            attrs: { class: '' },
            labelAttrs: {},
            contentAttrs: { chnnum: 8, options: [], type: 'chnnum', placeholder: '', style: { width: '100%' } },
          },
        ],
      },
    ],
  }
}

// ---- parameter page ---------------------------------------------------------------------

function paramLayout(ctx) {
  const k = ctx.model.keys
  const has = (key) => k.includes(key)
  const items = []
  const group = ctx.model.group
  if (has('apn')) items.push(grpsContainer(ctx))
  if (has('devid')) items.push(devidContainer(ctx))
  if (has('fotaid')) items.push(fotaidContainer(ctx))
  if (has('plate')) items.push(plateContainer(ctx))
  if (has('drivercard')) items.push(drivercardContainer(ctx))
  if (has('workmode')) items.push(workmodeContainer(ctx))
  else if (has('heart')) {
    items.push(container(ctx, 'param', 'heart', ['Heartbeat', '心跳', 'How often the device tells the server it is online.', '设备向服务器报告在线的间隔。'], [heartField(ctx)], { textGroup: 'heart' }))
  }
  if (has('reint')) items.push(reintContainer(ctx))
  if (has('flymode')) items.push(flymodeContainer(ctx))
  if (group === 'mileage') items.push(...mileageContainers(ctx))
  if (group === 'others') items.push(...othersContainers(ctx))
  if (has('overspeed')) items.push(overspeedContainer(ctx))
  if (has('harsha')) items.push(harshContainer(ctx, 'harsha'))
  if (has('harshb')) items.push(harshContainer(ctx, 'harshb'))
  if (has('sharpt')) items.push(sharptContainer(ctx))
  if (has('lowv')) items.push(lowvContainer(ctx))
  if (has('pronum')) items.push(pronumContainer(ctx))
  if (has('sos')) items.push(sosContainer(ctx))
  const audio = audioContainer(ctx)
  if (audio) items.push(audio)
  if (has('sdt')) items.push(sdtContainer(ctx))
  if (has('camsup')) {
    items.push(container(ctx, 'param', 'camsup', ['Camera Support', '摄像头支持'], [
      field(ctx, 'button-select', 'camsup', 'a', {
        top: true,
        label: ['Supported cameras', '支持的摄像头'],
        valueKey: 'camsup.a.v',
        text: 'camsup.a',
        content: { class: GRID2, optionsType: { valueKey: 'camsup.a.options' }, tipDisabled: true },
      }),
    ], { textGroup: 'camsup' }))
  }
  return { attrs: PARAM_LAYOUT_ATTRS, items }
}

// ---------------------------------------------------------------------------
// Information page

function infoText(ctx, valueKey, label, o = {}) {
  const entry = { id: `${ctx.prefix}-${o.id ?? valueKey.split('.')[0]}`, type: o.type ?? 'text', label, valueKey }
  if (o.hooks) entry.hooks = { preread: o.hooks }
  if (o.options) entry.options = o.options
  if (o.color) entry.color = o.color
  if (o.copy) entry.isCopy = true
  if (o.tips) entry.tips = { disabled: false }
  if (o.attrs) entry.attrs = o.attrs
  return entry
}

const extend = (params) => [{ type: 'extendString', params: [params] }]
const perPart = (suffix) => [{ type: 'splitExtenString', params: [{ separator: ',', suffix }] }]

function infoLayout(ctx) {
  const p = (path, en, zh) => ctx.t('param', path, en, zh)
  const group = ctx.model.group
  const driver = group === 'driver'
  const video = group === 'video'
  const battery = ['work', 'report', 'mileage', 'others'].includes(group)
  const system = [
    infoText(ctx, 'paramver.str', p('deviceType.label', 'Device Type'), { id: 'deviceType', hooks: [{ type: 'getDeviceType' }] }),
    infoText(ctx, driver ? 'exvol.str' : 'imei.str', driver ? p('exvol.label', 'External Voltage') : p('imei.label', 'IMEI'), driver ? { hooks: extend({ suffix: 'V' }), copy: true } : { copy: true }),
    { id: `${ctx.prefix}-avatar`, type: 'avatar', attrs: { class: 'row-span-3' } },
  ]
  if (!driver) system.push(infoText(ctx, 'devid.str', p('devid.label', 'Device ID'), { copy: true }))
  system.push(infoText(ctx, 'paramver.str', p('paramver.label', 'Param Version'), { id: 'paramver' }))
  system.push(infoText(ctx, 'swver.str', 'info.swver.label', { tips: true }))
  system.push(infoText(ctx, 'hwver.str', 'info.hwver.label', { tips: true }))
  system.push(infoText(ctx, 'mchip.str', 'info.mchip.label'), infoText(ctx, 'flash.str', 'info.flash.label'), infoText(ctx, 'ram.str', 'info.ram.label'))
  system.push(infoText(ctx, 'runt.str', 'info.runt.label', { hooks: extend({ suffix: 's' }) }))
  if (!driver) {
    system.push(infoText(ctx, 'rtc.str', 'info.rtc.label'))
    system.push(infoText(ctx, 'gmt.str', 'info.gmt.label', { hooks: extend({ prefix: 'GMT' }) }))
  }
  system.push(infoText(ctx, 'temp.str', 'info.temp.label', { hooks: video ? perPart('°C') : extend({ suffix: '°C' }) }))
  system.push(infoText(ctx, 'reboott.str', 'info.reboott.label'))
  if (!driver) system.push(infoText(ctx, 'gsens.str', 'info.gsens.label', { color: { OK: '#67C23A', FALSE: '#F56C6C' } }))
  if (battery) {
    system.push(infoText(ctx, 'bat.a', p('bat.label', 'Battery Voltage'), { hooks: perPart(' V') }))
    system.push(infoText(ctx, 'charge.a', p('charge.label', 'Battery level'), {
      options: ['0', '1', '2'].map((v, i) => ({ label: p(`charge.options.${v}`, ['Discharging', 'Charging', 'Full'][i]), value: v })),
      color: { 0: '#F56C6C', 1: '#67C23A', default: 'black' },
    }))
  } else if (!driver) {
    system.push(infoText(ctx, 'power.a', 'info.power.label', { hooks: perPart(' V') }))
  }
  if (video) system.push(infoText(ctx, 'bchip.str', 'info.bchip.label'), infoText(ctx, 'dvrver.str', 'info.dvrver.label', { tips: true }))
  const cards = [{ id: `${ctx.prefix}-01`, type: 'common', label: 'info.card.a.label', attrs: {}, contentClassName: 'grid grid-cols-4 gap-2', items: system }]
  if (driver) return { attrs: { class: 'gap-4' }, items: cards }

  cards.push({
    id: `${ctx.prefix}-02`,
    type: 'common',
    label: 'info.card.b.label',
    attrs: {},
    contentClassName: 'grid grid-cols-4 gap-2',
    items: [
      infoText(ctx, 'gnss.a', 'info.gnss.a.label', {
        id: 'gnss-a',
        options: [
          { label: 'info.gnss.a.options.V', value: 'V' },
          { label: 'info.gnss.a.options.A', value: 'A' },
        ],
        color: { A: '#67C23A', V: '#F56C6C', default: 'black' },
      }),
      infoText(ctx, 'gnss.b', 'info.gnss.b.label', { id: 'gnss-b' }),
      infoText(ctx, 'gnss.c', 'info.gnss.c.label', { id: 'gnss-c' }),
      infoText(ctx, 'gnss.d', 'info.gnss.d.label', { id: 'gnss-d' }),
      infoText(ctx, 'snr.str', p('snr.label', 'Signal-to-noise ratio')),
      infoText(ctx, 'gpsver.str', 'info.gpsver.label', { tips: true }),
    ],
  })
  const creg = (key, labelPath) => ({
    ...infoText(ctx, `${key}.a`, p(labelPath, key === 'creg' ? 'Network registration' : 'GPRS registration')),
    options: CREG.map((en, i) => ({ label: p(`creg.options.${i}`, en), value: String(i) })),
  })
  const online = ctx.v.online === 'tcp'
  cards.push({
    id: `${ctx.prefix}-03`,
    type: 'common',
    label: 'info.card.c.label',
    attrs: {},
    contentClassName: 'grid grid-cols-4 gap-2',
    items: [
      infoText(ctx, 'csq.str', p('csq.label', 'Signal strength')),
      creg('creg', 'creg.labela'),
      creg('cgreg', 'cgreg.labela'),
      {
        ...infoText(ctx, 'pdp.a', p('pdp.labela', 'PDP status')),
        options: ['Connected', 'Disconnected', 'Phone and SMS status'].map((en, i) => ({ label: p(`pdp.options.${i}`, en), value: String(i) })),
      },
      infoText(ctx, 'operator.str', 'info.operator.a.label'),
      infoText(ctx, 'iccid.str', p('iccid.label', 'ICCID'), { copy: true }),
      infoText(ctx, 'wcmtype.str', 'info.wcmtype.a.label'),
      infoText(ctx, 'band.str', 'info.band.a.label'),
      infoText(ctx, 'apn.str', 'info.apn.a.label'),
      infoText(ctx, 'imsi.str', 'info.imsi.a.label'),
      infoText(ctx, 'wcmver.str', 'info.wcmver.label', { tips: true }),
      infoText(ctx, 'online.str', 'info.online.a.label', {
        type: online ? 'tcp' : 'text',
        attrs: { class: 'col-span-2' },
        color: { online: '#43CF7C', offline: '#494F54', default: '#494F54' },
      }),
    ],
  })
  return { attrs: { class: 'gap-4' }, items: cards }
}

const CREG = ['Unregistered', 'Registered(Home network)', 'Searching', 'Rejected', 'Unknown', 'Registered(Roaming network)',
  'Registered(SMS only, home)', 'Registered(SMS only, roaming)', 'Emergency only', 'Registered(CSFB not preferred, home)', 'Registered(CSFB not preferred, roaming)']

// ---------------------------------------------------------------------------
// The whole definition

const MENU_ORDER = ['info', 'param', 'ai', 'video', 'alarm', 'camera', 'command', 'logs']

export function buildDefinition(model, registry) {
  const ctx = new Ctx(model, registry)
  const def = { $schema: '../protocol.schema.json', version: model.code }
  def.info = infoLayout(ctx)
  const pages = model.pages
  if (pages.includes('param')) def.param = paramLayout(ctx)
  if (pages.includes('ai')) def.ai = aiLayout(ctx)
  if (pages.includes('video')) def.video = videoLayout(ctx)
  if (pages.includes('camera')) def.camera = cameraLayout(ctx)
  if (model.group === 'mileage') def.alarm = mileageAlarmLayout(ctx)
  def.menu = { items: MENU_ORDER.filter((id) => id === 'info' || id === 'logs' || pages.includes(id)).map((id) => ({ id })) }
  const top = ['loadDevice', 'saveDevice', 'saveFile', 'loadFile', 'restart', 'restore']
  if (pages.includes('video')) top.push('fdisk')
  def.topBar = { items: top.map((value) => ({ value })) }
  def.commands = commands(model)
  if (model.restore !== undefined) def.restore = { type: model.restore }
  def.url = {
    product: `${DOCS_SITE}/v3docs/`,
    sms: `${DOCS_SITE}/#/loginv2/help/ProtocolDocument?protocol=${model.code}`,
  }
  if (model.debugBar !== undefined) def.debugBar = { items: model.debugBar === 2 ? DEBUG_BUTTONS : [] }
  return def
}

const DEBUG_BUTTONS = [
  { value: 'oilswOn', label: 'debugBar.btn.oilswOn', icon: 'fuel', componentAttrs: { type: 'default', plain: false } },
  { value: 'oilswOff', label: 'debugBar.btn.oilswOff', icon: 'disconnect', componentAttrs: { type: 'danger', plain: true } },
]

/** How many values each parameter carries in its frame (none: every field it holds). */
function keyOption(model, key) {
  const video = model.group === 'video'
  const v = model.variant ?? {}
  switch (key) {
    case 'apn':
      return { len: video ? 4 : 3 }
    case 'tcp1': case 'tcp2': case 'tcp3': case 'tcp4': case 'tcp5': case 'tcp6':
      return { len: 2 }
    case 'harsha': case 'harshb':
      return { len: video ? 2 : 3 }
    case 'sharpt':
      return { len: video ? 6 : 7 }
    case 'overspeed':
      return { len: model.group === 'mileage' ? 3 : 2 }
    case 'lowv':
      return { len: video ? 1 : 2 }
    case 'pronum': case 'sos': case 'motion':
      return { len: 3 }
    case 'audioout':
      return { len: 2 }
    case 'humanoid': case 'drivercard':
      return { len: 5 }
    case 'aishownsw':
      return { len: 4 }
    case 'mileage':
      return { len: 2 }
    case 'aisup':
      return v.aisupMust ? { len: v.aisup, mustVal: { b: '', d: '' } } : { len: v.aisup }
    case 'workmode':
      if (model.group === 'debug') return { len: 2 }
      if (v.workmode === 'repeat') return {}
      return { len: 3 }
    case 'reint':
      if (v.reint) return {}
      if (model.group === 'others') return { len: 1 }
      return { len: v.clock ? 3 : 2 }
    case 'videop': case 'aipas': case 'readas': case 'avshow': case 'ioshow': case 'vres': case 'camsup':
      return {}
    default:
      return { len: 1 }
  }
}

function commands(model) {
  const t = model.timing ?? {}
  const load = { commands: LOAD_PATTERNS[model.load].map((command) => ({ command, type: loadType(command) })) }
  if (t.load) load.options = { ...t.load }
  const save = { valueKeys: Object.fromEntries(model.keys.map((k) => [k, keyOption(model, k)])) }
  if (t.save) save.options = { ...t.save }
  const out = {
    load,
    save,
    export: { valueKeys: Object.fromEntries(model.keys.filter((k) => k !== 'devid' && k !== 'plate').map((k) => [k, keyOption(model, k)])) },
  }
  if (t.restart) out.restart = { options: { ...t.restart } }
  if (t.restore) out.restore = { options: { ...t.restore } }
  return out
}

function loadType(group) {
  if (group === 'diykv') return 'dynamic'
  if (group === 'param' || group === 'ai' || group === 'video') return 'param'
  return 'info'
}

/** Texts the page's components use themselves (not named by any definition). */
export function componentTexts(registry) {
  const add = (ns, path, en, zh) => registry.add(ns, path, en, zh)
  const aipasColumns = ['Type', 'Switch', 'Voice', 'Minimum speed(km/h)', 'Sensitivity', 'Duration(s)', 'Alarm interval(s)', 'Attachment upload']
  'bcdefghi'.split('').forEach((c, i) => add('', `options.aipas.label.${c}`, aipasColumns[i]))
  ;['only flag', 'only pic', 'only video', 'pic+video'].forEach((en, i) => add('', `options.aipas.upload.${i + 1}`, en))
  ;['GRPS', 'GPRS + SMS', 'GRPS + SMS + Phone', 'GPRS + Phone'].forEach((en, i) => add('', `options.alarmMode.${i + 1}`, en))
  ;['Everyday', 'Monday', 'Tuesday', 'Wednesday', 'Thursday', 'Friday', 'Saturday', 'Sunday'].forEach((en, i) =>
    add('', `options.alarmRepat.${i}`, en, ['每天', '星期一', '星期二', '星期三', '星期四', '星期五', '星期六', '星期日'][i]),
  )
  'abcdefgh'.split('').forEach((c, i) => add('', `options.aisup.${c}`, `CH${i + 1}`, `CH${i + 1}`))
  add('', 'options.videop.label.columnType1.a', 'No.')
  add('', 'options.videop.label.columnType1.b', 'Data rate(SD)')
  add('', 'options.videop.label.columnType1.c', 'Data rate(HD)')
  add('', 'options.videop.label.columnType2.a', 'No.')
  add('', 'options.videop.label.columnType2.b', 'Data rate(SD/HD)')
  add('', 'param.workmode.c.label', 'Alarm clock', '闹钟')
  add('', 'param.workmode.c.tips.content', clockTip[0], clockTip[1])
  add('', 'container.pwdset.label', 'Set Password')
  add('', 'param.pwdset.a.label', 'Password')
  add('', 'param.pwdset.a.tips.content', 'New password must consist of only 6 digits.')
  add('', 'param.online.options.0', 'Offline')
  add('', 'param.online.options.1', 'Online')
  add('', 'param.charge.label', 'Battery level')
  // The model tables of KX7N2229 and KX7D2227 and the fixed AI table.
  const n2229 = ['Type', 'Switch', 'Voice', 'Minimum speed(km/h)', 'Sensitivity', 'Attachment upload interval(s)', 'Attachment upload', 'Voice prompt interval(s)']
  const n2229zh = ['类型', '开关', '语音', '最低车速(km/h)', '灵敏度', '附件上传间隔(秒)', '附件上传', '语音提示间隔(秒)']
  'bcdefghi'.split('').forEach((c, i) => add('kx7n2229', `options.aipas.label.${c}`, n2229[i], n2229zh[i]))
  ;['only flag', 'only pic', 'only video', 'pic+video'].forEach((en, i) =>
    add('kx7n2229', `options.aipas.upload.${i + 1}`, en, ['仅标志', '仅图片', '仅视频', '图片+视频'][i]),
  )
  'bcdefghi'.split('').forEach((c, i) => add('kx76', `options.aipas.label.${c}`, aipasColumns[i]))
  ;['Not', 'only flag', 'only pic', 'only video', 'pic+video'].forEach((en, i) => add('kx76', `options.aipas.upload.${i}`, en))
  const adas = { 1: 'FCW', 2: 'LDW', 3: 'Front Car Distance', 4: 'PCW', 18: 'Lane change in solid line', 19: 'Zebra crossing detection', 20: 'Cover adas camera' }
  const dms = ['Closed Eyes', 'Phone Call', 'Smoke', 'Not Looking Ahead For A Long Time', 'Abnormal Driver ID', 'Yawn', 'Replace Sunglass',
    'Covering Camera', 'Driver Change', 'Fasten Seat Belt', 'Play mobile phone', 'Hands OFF Streering Wheel', 'Overtime Driving', 'Not Wearing Mask']
  for (const [n, en] of Object.entries(adas)) add('kx76', `options.aipas.alarm.adas.${n}`, en)
  dms.forEach((en, i) => add('kx76', `options.aipas.alarm.dms.${i + 1}`, en))
  ;['GRPS', 'SMS+GPRS', 'Phone+GPRS', 'SMS+Phone+GPRS'].forEach((en, i) => add('rq79', `options.alarmMode.${i}`, en))
  for (const ns of ['kl7p', 'kl7w']) {
    for (const n of ns === 'kl7p' ? [1, 2, 4, 6, 8] : [1, 2, 4]) {
      add(ns, `options.scene.${n}`, `${['', 'One', 'Two', '', 'Four', '', 'Six', '', 'Eight'][n]} Scene`)
    }
  }
}
