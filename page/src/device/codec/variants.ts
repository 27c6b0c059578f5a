// Codecs whose shape is shared by several modules (common and per model).
import { logger } from '@/utils/logger'
import { defaultRequestBuilder, entryKeys, isRecord, textOf } from './commandUtils'
import type { CommandCodec, FieldRecord } from './types'

// ---- AI alarm tables -------------------------------------------------------

/** "aipas#<name:row+row>..." with rows of `columns` positions. */
export function aipasCodec(columns: number): CommandCodec {
  const request = (value: unknown): string => {
    if (!isRecord(value)) return 'aipas#'
    let body = ''
    for (const [name, table] of Object.entries(value)) {
      if (!isRecord(table)) continue
      const rows = entryKeys(table, [])
        .filter((k) => /^\d+$/.test(k))
        .map((rowKey) => {
          const row = table[rowKey]
          if (!isRecord(row)) return textOf(row)
          // Every position up to the row's last one is written, an empty one
          // as the empty text, so that each value stays at its place.
          const last = Math.max(0, ...Object.keys(row).filter((k) => /^\d+$/.test(k)).map(Number))
          const values: string[] = []
          for (let p = 1; p <= last; p++) values.push(textOf(row[p]))
          return values.join(',')
        })
      body += `<${name}:${rows.join('+')}>`
    }
    return `aipas#${body}`
  }
  const parse = (value: string): FieldRecord => {
    const out: FieldRecord = {}
    for (const m of value.matchAll(/<([A-Za-z0-9_]+):([^>]+)>/g)) {
      const table: FieldRecord = (out[m[1]] ??= {})
      m[2].split('+').forEach((row, i) => {
        const values = row.split(',')
        const rec: FieldRecord = {}
        // Every position is present; one without a value holds nothing, so
        // that the row is written back with all its positions.
        for (let p = 1; p <= columns; p++) rec[p] = values[p - 1]
        table[i + 1] = rec
      })
    }
    return out
  }
  return { id: 'aipas', description: '设置算法报警参数', request, exportRequest: request, parse }
}

// ---- choices with their allowed values (camsup, vres) ----------------------

export function choiceCodec(id: string, description: string): CommandCodec {
  return {
    id,
    description,
    request: (value) => `${id}#${textOf(value?.a?.v)}`,
    exportRequest: (value) => {
      const v = textOf(value?.a?.v)
      if (v === '') return `${id}#`
      const options: unknown[] = Array.isArray(value?.a?.options) ? value.a.options : []
      return `${id}#${v}(${options.map(textOf).join(',')})`
    },
    parse: (value) => {
      const m = /([A-Za-z0-9_]+)\(([A-Za-z0-9_,]+)\)/.exec(value)
      return m ? { a: { v: m[1], options: m[2].split(',') } } : { a: { v: '', options: [] } }
    },
  }
}

// ---- channel video parameters ------------------------------------------------

function parseChoiceToken(token: string): FieldRecord {
  const m = /(\d+)\(([^()]*)\)/.exec(token)
  return m ? { v: m[1], options: m[2].split(',') } : { v: undefined, options: [] }
}

export function parseVideop(value: string): FieldRecord {
  const out: FieldRecord = { str: value }
  value.split('+').forEach((part, i) => {
    const tokens = part.match(/[^,()]+(?:\([^()]*\))?/g)
    if (!tokens) return
    const channel: FieldRecord = {}
    tokens.forEach((token, t) => {
      channel[t + 1] = t === 1 || t === 2 ? parseChoiceToken(token) : { v: token, isRow: true }
    })
    out[i + 1] = channel
  })
  return out
}

function choiceText(field: unknown, withOptions: boolean): string {
  const v = textOf(isRecord(field) ? field.v : undefined)
  if (!withOptions || !isRecord(field)) return v
  const options: unknown[] = Array.isArray(field.options) ? field.options : []
  return `${v}(${options.map(textOf).join(',')})`
}

/** `fields` 3 for the common module, 2 for the two-field model module. */
export function videopCodec(fields: 2 | 3): CommandCodec {
  const build = (value: unknown, exporting: boolean): string => {
    if (!isRecord(value)) return 'videop#'
    const entries = entryKeys(value).map((k) => {
      const e = value[k]
      if (fields === 2 && Array.isArray(e)) return e.map(textOf).join(',')
      if (!isRecord(e)) return textOf(e)
      const parts = [choiceText(e['1'], false), choiceText(e['2'], exporting)]
      if (fields === 3) parts.push(choiceText(e['3'], exporting))
      return parts.join(',')
    })
    const text = entries.join('+')
    if (!exporting && fields === 3) logger.log('videop request', text)
    return `videop#${text}`
  }
  return {
    id: 'videop',
    description: '设置通道视频参数',
    request: (value) => build(value, false),
    exportRequest: (value) => build(value, true),
    parse: parseVideop,
  }
}

// ---- report intervals ----------------------------------------------------------

export type ReintVariant = 'all' | 'two' | 'three' | 'first' | 'oneToThree'

export function parseReint(value: string): FieldRecord {
  const out: FieldRecord = { str: value }
  for (const part of value.split('+')) {
    const comma = part.indexOf(',')
    const channel = comma < 0 ? part : part.slice(0, comma)
    const rec: FieldRecord = {}
    if (comma >= 0) part.slice(comma + 1).split(',').forEach((v, i) => (rec[i + 1] = v))
    out[channel] = rec
  }
  return out
}

function channelText(key: string, e: unknown): string {
  if (!isRecord(e)) return textOf(e)
  return `${key},${textOf(e['1'])},${textOf(e['2'])}`
}

function withDefaults(value: Record<string, unknown>, channels: string[]): Record<string, unknown> {
  const out: Record<string, unknown> = {}
  for (const ch of channels) {
    const given = value[ch]
    out[ch] = { 1: '', 2: '', ...(isRecord(given) ? given : {}) }
  }
  return out
}

export function reintCodec(variant: ReintVariant): CommandCodec {
  const request = (value: unknown): string => {
    const v = isRecord(value) ? value : {}
    let parts: string[]
    switch (variant) {
      case 'all':
        parts = entryKeys(v).map((k) => channelText(k, v[k]))
        break
      case 'two':
      case 'three': {
        const channels = variant === 'two' ? ['1', '2'] : ['1', '2', '3']
        const filled = withDefaults(v, channels)
        parts = channels.map((ch) => channelText(ch, filled[ch]))
        break
      }
      case 'first':
        parts = '1' in v ? [channelText('1', v['1'])] : []
        break
      case 'oneToThree':
        parts = ['1', '2', '3'].filter((ch) => ch in v).map((ch) => channelText(ch, v[ch]))
        break
    }
    return `reint#${parts.join('+')}`
  }
  return { id: 'reint', description: '设置回传间隔', request, exportRequest: request, parse: parseReint }
}

// ---- work mode -------------------------------------------------------------------

/** kz742227, kz7e2227: the third field is a "+" list without empty elements. */
export function workModeCleaned(): CommandCodec {
  const request = (value: unknown): string => {
    const v = isRecord(value) ? value : {}
    const c = textOf(v.c)
      .split('+')
      .filter((s) => s !== '')
      .join('+')
    return `workmode#${textOf(v.a)},${textOf(v.b)},${c}`
  }
  return { id: 'workmode', description: '设置工作模式', request, exportRequest: request }
}

/** kz7b2227: mode "1" without a third field sends "0" there (and keeps it). */
export function workModeOne(): CommandCodec {
  return {
    id: 'workmode',
    description: '工作模式',
    request: (value) => {
      if (isRecord(value) && textOf(value.a) === '1' && textOf(value.c) === '') value.c = '0'
      return defaultRequestBuilder({ item: value, key: 'workmode' })
    },
    exportRequest: (value) => defaultRequestBuilder({ item: value, key: 'workmode' }),
  }
}
