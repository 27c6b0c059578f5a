// The places of the model's parameter pages that hold a value the device is
// sent: every field, and every cell of the tables and composite widgets on
// them (AI alarm tables, the video channel table, the AV screen, the IO
// channel card, the alarm clock), each with what edits it — its kind, its
// limits, its choices — and how a message names it: page, card, label, and a
// table's row and column. The check before a save walks these places; the
// widgets draw their cells from the same rows and columns.
import { protocol, useDeviceDataStore } from '@/device'
import { translate } from '@/i18n/useT'
import type { Container, Field, Hooks } from '@/protocols/format'
import { asText, canShowParam, isRecord, type Rec } from './shared'
import { alarmModeOptions } from './widgets/alarmModes'
import {
  alarmNumbers,
  dynamicColumns,
  FIXED_ALARMS,
  fixedColumns,
  kx7d2227Columns,
  kx7n2229Columns,
  type ColumnSpec,
} from './widgets/aiColumns'
import { avChannelCount, avPaneCount, ioChannelCount, videoChannelRows, videoColumns } from './widgets/channels'
import { timeZoneOptions } from './fields/timeZones'

/** The parameter layouts, in menu order, whose fields hold values the device is sent. */
const LAYOUTS = ['param', 'alarm', 'ai', 'video'] as const

export interface Place {
  /** The value path the place edits. */
  path: string
  /** The field component type that edits it ("input", "select", "switch", "alarm-clock", …). */
  type: string
  /** Its limits (an input's `type`, `min`, `max`, …; a picker's format). */
  contentAttrs: Rec
  hooks?: Hooks
  /** The definition's field, when the place is one (its validators run too). */
  field?: Field
  /** The values it offers, as texts, when it is a choice; an empty list offers nothing to check against. */
  choices?: string[]
  /** The menu entry (page) that shows it. */
  page: string
  /** Its card's title in the window's language; '' when it has none. */
  card: string
  /** Its label in the window's language (a cell: its column); '' when it has none. */
  label: string
  /** A table cell's row (the alarm, the channel, the pane). */
  row?: string
  /** Shown, not edited (an alarm's name): what it holds is the device's. */
  readonly?: boolean
  /** Whether the page shows it now (a field another field's value hides is not shown). */
  shown: boolean
}

type Read = (path: string) => unknown

function translated(key: unknown, raw = false): string {
  if (typeof key !== 'string' || key === '') return ''
  if (raw) return key
  const text = translate(key)
  // A label without a text shows as its key: say nothing rather than that.
  return text === key ? '' : text
}

function cardTitle(container: Container, group?: string): string {
  if (group !== undefined) return group
  const card: Rec = isRecord(container.componentAttrs) ? container.componentAttrs : {}
  return translated(card.label, card.labelRaw === true)
}

function fieldLabel(field: Field): string {
  return translated(field.label, isRecord(field.labelAttrs) && field.labelAttrs.labelRaw === true)
}

function attrsOf(field: { contentAttrs?: unknown }): Rec {
  return isRecord(field.contentAttrs) ? field.contentAttrs : {}
}

const texts = (list: unknown[]): string[] => list.map((v) => asText(v))

/** The values a choice field offers: its options, or the list the device keeps at `optionsType`. */
function choicesOf(type: string, attrs: Rec, read: Read): string[] | undefined {
  switch (type) {
    case 'alarm-mode-select':
      return alarmModeOptions(attrs.optionType).map((o) => o.value)
    case 'timezone':
      return timeZoneOptions().map((o) => o.value)
    case 'select':
    case 'button-select': {
      // Values translated for display cannot be told from here.
      if (attrs.isValueT === true) return undefined
      const fromDevice = isRecord(attrs.optionsType) ? attrs.optionsType.valueKey : undefined
      if (typeof fromDevice === 'string' && fromDevice !== '') {
        const list = read(fromDevice)
        return Array.isArray(list) ? texts(list) : []
      }
      const options = Array.isArray(attrs.options) ? attrs.options.filter(isRecord) : []
      return texts(options.map((o) => o.value))
    }
    default:
      return undefined
  }
}

interface Context {
  page: string
  card: string
  shown: boolean
  read: Read
  out: Place[]
}

function aiColumnsOf(type: string, attrs: Rec): { columns: ColumnSpec[]; group: string; fixed?: number[] } | undefined {
  const rowType = Number(attrs.rowType ?? 1)
  const group = asText(attrs.aipasType)
  switch (type) {
    case 'ai-alarm-dynamic-table':
      return { columns: dynamicColumns(rowType), group }
    case 'kx7n2229-ai-pas':
      return { columns: kx7n2229Columns(rowType), group }
    case 'kx7d2227-ai-pas':
      return { columns: kx7d2227Columns(rowType), group }
    case 'ai-alarm-table': {
      const kind = asText(attrs.type)
      return { columns: fixedColumns(kind), group: kind, fixed: FIXED_ALARMS[kind] ?? [] }
    }
    default:
      return undefined
  }
}

/** The cells of an AI alarm table: one row per alarm, one place per edited column, and its name where the row shows it. */
function aiCells(ctx: Context, spec: NonNullable<ReturnType<typeof aiColumnsOf>>): void {
  const record = ctx.read(`aipas.${spec.group}`)
  const stvtenum = asText(ctx.read('stvtenum.str'))
  const list = stvtenum === '' ? [] : stvtenum.split(',')
  for (const num of alarmNumbers(record, spec.fixed)) {
    const fields = isRecord(record) && isRecord(record[num]) ? record[num] : {}
    const name = spec.fixed ? translated(`kx76_options.aipas.alarm.${spec.group}.${num}`) : asText(fields['1'])
    for (const c of spec.columns) {
      const cell = c.cell({ group: spec.group, num, fields, stvtenum: list })
      const path = cell.valueKey ?? cell.shows
      if (!path) continue
      ctx.out.push({
        path,
        ...(cell.valueKey ? {} : { readonly: true }),
        type: cell.type,
        contentAttrs: cell.contentAttrs,
        hooks: cell.hooks as Hooks | undefined,
        choices: choicesOf(cell.type, cell.contentAttrs, ctx.read),
        page: ctx.page,
        card: ctx.card,
        label: translated(c.title),
        row: name || num,
        shown: ctx.shown,
      })
    }
  }
}

/** The cells of the video channel table: the data rates of every channel shown or kept, and its name. */
function videoCells(ctx: Context, attrs: Rec): void {
  const columns = videoColumns(attrs.columnType)
  for (const c of videoChannelRows(attrs, ctx.read)) {
    const name = asText(ctx.read(`videop.${c}.1.v`)) || `CH${c}`
    for (const col of columns) {
      if (!col.field) {
        const base = { page: ctx.page, card: ctx.card, shown: ctx.shown, contentAttrs: {} }
        ctx.out.push({ ...base, path: `videop.${c}.1.v`, type: 'text', readonly: true, label: translated(col.title), row: name })
        continue
      }
      const list = ctx.read(`videop.${c}.${col.field}.options`)
      ctx.out.push({
        path: `videop.${c}.${col.field}.v`,
        type: 'select',
        contentAttrs: {},
        choices: Array.isArray(list) ? texts(list) : [],
        page: ctx.page,
        card: ctx.card,
        label: translated(col.title),
        row: name,
        shown: ctx.shown,
      })
    }
  }
}

/** The AV screen: its pane count, and the channel of every pane shown (as many as the widget shows). */
function avshowCells(ctx: Context, attrs: Rec, label: string): void {
  const options = Array.isArray(attrs.options) ? attrs.options.filter(isRecord) : []
  const base = { page: ctx.page, card: ctx.card, shown: ctx.shown, contentAttrs: {} }
  ctx.out.push({ ...base, path: 'avshow.len', type: 'select', choices: texts(options.map((o) => o.value)), label: label || translate('paramInput.paneCount') })
  const panes = avPaneCount(ctx.read('avshow.len'))
  const channels = avChannelCount(attrs, ctx.read)
  const choices = ['', ...Array.from({ length: channels }, (_, i) => String(i + 1))]
  for (let i = 1; i <= panes; i++) {
    ctx.out.push({ ...base, path: `avshow.${i}`, type: 'select', choices, label, row: translate('paramInput.pane', { n: i }) })
  }
}

/** The cells of a table the definition lays out itself: each cell that names a value path. */
function tableCells(ctx: Context, attrs: Rec): void {
  const columns = (Array.isArray(attrs.columns) ? attrs.columns : []).filter(isRecord)
  const rows = (Array.isArray(attrs.data) ? attrs.data : []).filter(isRecord)
  rows.forEach((row, i) => {
    for (const column of columns) {
      const cell = row[String(column.prop)]
      if (!isRecord(cell) || typeof cell.type !== 'string' || typeof cell.valueKey !== 'string' || cell.valueKey === '') continue
      const cellAttrs = attrsOf(cell)
      ctx.out.push({
        path: cell.valueKey,
        type: cell.type,
        contentAttrs: cellAttrs,
        hooks: cell.hooks as Hooks | undefined,
        choices: choicesOf(cell.type, cellAttrs, ctx.read),
        page: ctx.page,
        card: ctx.card,
        label: translated(isRecord(column.attrs) ? column.attrs.label : undefined),
        row: String(i + 1),
        shown: ctx.shown,
      })
    }
  })
}

/** One field of a layout: the field itself, or the cells of its widget. */
function fieldPlaces(ctx: Context, field: Field): void {
  const type = typeof field.type === 'string' ? field.type : ''
  const attrs = attrsOf(field)
  const label = fieldLabel(field)
  const ai = aiColumnsOf(type, attrs)
  if (ai) return aiCells(ctx, ai)
  if (type === 'video-channel-table') return videoCells(ctx, attrs)
  if (type === 'video-avshow') return avshowCells(ctx, attrs, label)
  if (type === 'table') return tableCells(ctx, attrs)
  // Shown or run, never stored from the page.
  if (['text', 'divider', 'tip', 'button', 'camera-channel-show'].includes(type)) return
  ctx.out.push({
    path: field.valueKey as string,
    type,
    contentAttrs: attrs,
    hooks: field.hooks,
    field,
    choices: choicesOf(type, attrs, ctx.read),
    page: ctx.page,
    card: ctx.card,
    label: label || (type === 'alarm-clock' ? translated(attrs.label) : ''),
    shown: ctx.shown,
  })
}

/** The channel choice of every IO event of an IO card. */
function ioPlaces(ctx: Context, container: Container): void {
  const io = ctx.read('ioshow')
  if (!isRecord(io)) return
  const count = ioChannelCount(container.componentAttrs, ctx.read)
  const choices = ['0', ...Array.from({ length: count }, (_, i) => String(i + 1))]
  for (const k of Object.keys(io).filter((k) => k !== 'str' && isRecord(io[k]) && Number.isFinite(Number(k)))) {
    ctx.out.push({
      path: `ioshow.${k}.2`,
      type: 'select',
      contentAttrs: {},
      choices,
      page: ctx.page,
      card: ctx.card,
      label: asText(io[k]['1']),
      shown: ctx.shown,
    })
  }
}

/**
 * Every place of the pages the model's menu shows (every layout when it has
 * no menu), in menu order, page by page, card by card.
 */
export function formPlaces(read: Read = (path) => useDeviceDataStore().getParam(path)): Place[] {
  const def = (protocol.data ?? {}) as Rec
  const menu = Array.isArray(def.menu?.items) ? def.menu.items.map((m: Rec) => m?.id) : null
  const pages = menu ? menu.filter((id: unknown) => (LAYOUTS as readonly unknown[]).includes(id)) : [...LAYOUTS]
  const out: Place[] = []
  for (const page of pages as string[]) {
    const containers = def[page]?.items
    if (!Array.isArray(containers)) continue
    for (const container of containers as Container[]) {
      if (!isRecord(container)) continue
      const kind = isRecord(container.componentAttrs) ? container.componentAttrs.type : undefined
      if (kind === 'video-ioshow') {
        ioPlaces({ page, card: cardTitle(container), shown: true, read, out }, container)
        continue
      }
      // One card per AI alarm group the device keeps, each with the card's fields.
      const aipas = read('aipas')
      const groups = kind === 'aipas-dynamic' ? (isRecord(aipas) ? Object.keys(aipas) : []) : [undefined]
      for (const group of groups) {
        for (const field of Array.isArray(container.items) ? container.items : []) {
          if (!isRecord(field) || typeof field.valueKey !== 'string' || field.valueKey === '') continue
          const own = group === undefined ? (field as Field) : { ...field, contentAttrs: { ...attrsOf(field), aipasType: group } }
          const shown = canShowParam((field as Field).dependentRequired, read)
          fieldPlaces({ page, card: cardTitle(container, group), shown, read, out }, own as Field)
        }
      }
    }
  }
  return out
}
