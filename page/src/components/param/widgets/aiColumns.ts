// Column layouts of the AI alarm tables: which field of an alarm each column
// edits and with which field component.
import { isRecord, type Rec } from '../shared'

export interface CellSpec {
  type: 'text' | 'switch' | 'input' | 'select' | 'button-select'
  contentAttrs: Rec
  valueKey?: string
  /** The value path a cell shows without editing it (an alarm's name): its mark is shown at the cell. */
  shows?: string
  hooks?: Rec
}

/** What a column makes of one alarm: its group, its number and its stored fields. */
export type CellMaker = (ctx: { group: string; num: string; fields: Rec; stvtenum: string[] }) => CellSpec

export interface ColumnSpec {
  col: string
  title: string
  cell: CellMaker
}

/** The alarm numbers of a table: its fixed rows, else the alarms the device keeps in the group, in order. */
export function alarmNumbers(group: unknown, fixed?: number[]): string[] {
  if (fixed) return fixed.map(String)
  if (!isRecord(group)) return []
  return Object.keys(group)
    .filter((k) => /^\d+$/.test(k))
    .sort((x, y) => Number(x) - Number(y))
}

const path = (group: string, num: string, field: number) => `aipas.${group}.${num}.${field}`

export const nameCell =
  (field = 1): CellMaker =>
  ({ group, num, fields }) => {
    const name = fields[String(field)]
    const given = name === undefined || name === null ? undefined : String(name)
    return { type: 'text', shows: path(group, num, field), contentAttrs: { value: given, defaultValue: given ?? '--', tips: { disabled: false } } }
  }

export const switchCell =
  (field: number): CellMaker =>
  ({ group, num }) => ({
    type: 'switch',
    valueKey: path(group, num, field),
    contentAttrs: { activeValue: '1', inactiveValue: '0', style: { width: '60px' } },
  })

export const numberCell =
  (field: number, max?: number): CellMaker =>
  ({ group, num }) => {
    const range: Rec = max === undefined ? { min: 0 } : { min: 0, max }
    return {
      type: 'input',
      valueKey: path(group, num, field),
      contentAttrs: { type: 'number', ...range, style: { width: '80px' } },
      hooks: { prechange: [{ type: 'correctNumberRange', params: [range] }] },
    }
  }

/** A plain text input without limits or hooks. */
export const textCell =
  (field: number): CellMaker =>
  ({ group, num }) => ({ type: 'input', valueKey: path(group, num, field), contentAttrs: { style: { width: '80px' } } })

export const sensitivityCell =
  (field: number): CellMaker =>
  ({ group, num, stvtenum }) => ({
    type: 'select',
    valueKey: path(group, num, field),
    contentAttrs: { options: stvtenum.map((v) => ({ label: v, value: v, isRaw: true })), style: { width: '80px' } },
  })

export const uploadCell =
  (field: number, labelPrefix: string, values: string[]): CellMaker =>
  ({ group, num }) => ({
    type: 'button-select',
    valueKey: path(group, num, field),
    contentAttrs: {
      options: values.map((v) => ({ label: `${labelPrefix}.${v}`, value: v })),
      tipDisabled: true,
      class: 'flex flex-wrap gap-1',
    },
  })

const UPLOAD_1_4 = ['1', '2', '3', '4']

/** The common table: eight fields per alarm; sensitivity a number (row type 1) or a choice (2). */
export function dynamicColumns(rowType: number): ColumnSpec[] {
  const title = (c: string) => `options.aipas.label.${c}`
  return [
    { col: 'b', title: title('b'), cell: nameCell() },
    { col: 'c', title: title('c'), cell: switchCell(2) },
    { col: 'e', title: title('e'), cell: numberCell(4) },
    { col: 'd', title: title('d'), cell: switchCell(3) },
    { col: 'f', title: title('f'), cell: rowType === 2 ? sensitivityCell(5) : numberCell(5) },
    { col: 'g', title: title('g'), cell: numberCell(6) },
    { col: 'h', title: title('h'), cell: numberCell(7) },
    { col: 'i', title: title('i'), cell: uploadCell(8, 'options.aipas.upload', UPLOAD_1_4) },
  ]
}

/** KX7N2229: upload interval and voice prompt interval bounded to 9999, upload choice in field 7. */
export function kx7n2229Columns(rowType: number): ColumnSpec[] {
  const title = (c: string) => `kx7n2229.options.aipas.label.${c}`
  return [
    { col: 'b', title: title('b'), cell: nameCell() },
    { col: 'c', title: title('c'), cell: switchCell(2) },
    { col: 'e', title: title('e'), cell: numberCell(4) },
    { col: 'd', title: title('d'), cell: switchCell(3) },
    { col: 'f', title: title('f'), cell: rowType === 2 ? sensitivityCell(5) : numberCell(5) },
    { col: 'g', title: title('g'), cell: numberCell(6, 9999) },
    { col: 'i', title: title('i'), cell: numberCell(8, 9999) },
    { col: 'h', title: title('h'), cell: uploadCell(7, 'kx7n2229.options.aipas.upload', UPLOAD_1_4) },
  ]
}

/** KX7D2227: seven fields per alarm. */
export function kx7d2227Columns(rowType: number): ColumnSpec[] {
  const title = (c: string) => `kx7n2229.options.aipas.label.${c}`
  return [
    { col: 'b', title: title('b'), cell: nameCell() },
    { col: 'c', title: title('c'), cell: switchCell(2) },
    { col: 'e', title: title('e'), cell: numberCell(4) },
    { col: 'd', title: title('d'), cell: switchCell(3) },
    { col: 'f', title: title('f'), cell: rowType === 2 ? sensitivityCell(5) : numberCell(5) },
    { col: 'g', title: title('g'), cell: numberCell(6) },
    { col: 'h', title: title('h'), cell: uploadCell(7, 'kx7n2229.options.aipas.upload', UPLOAD_1_4) },
  ]
}

/** The fixed-row table: alarm numbers per type, fields 1 to 7. */
export const FIXED_ALARMS: Record<string, number[]> = {
  adas: [1, 2, 3, 4, 18, 19, 20],
  dms: [1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14],
}

export function fixedColumns(type: string): ColumnSpec[] {
  const title = (c: string) => `kx76_options.aipas.label.${c}`
  return [
    {
      col: 'b',
      title: title('b'),
      cell: ({ num }) => ({
        type: 'text',
        contentAttrs: { value: `kx76_options.aipas.alarm.${type}.${num}`, translate: true, tips: { disabled: false } },
      }),
    },
    { col: 'c', title: title('c'), cell: switchCell(1) },
    { col: 'e', title: title('e'), cell: textCell(3) },
    { col: 'd', title: title('d'), cell: switchCell(2) },
    { col: 'f', title: title('f'), cell: textCell(4) },
    { col: 'g', title: title('g'), cell: textCell(5) },
    { col: 'h', title: title('h'), cell: textCell(6) },
    { col: 'i', title: title('i'), cell: uploadCell(7, 'kx76_options.aipas.upload', ['0', '1', '2', '3', '4']) },
  ]
}
