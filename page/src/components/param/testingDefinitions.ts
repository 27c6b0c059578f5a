// Test kit of the definition render tests: the carried model definitions'
// layouts and what the tests need of them: a stand-in for what a device
// reports, a mount that collects every failure, and the layouts grouped by
// the templates they are made of.
import { expect } from 'vitest'
import { mount } from '@vue/test-utils'
import ParamList from './ParamList.vue'
import { pinia, settle, spyLog } from './testing'

export const DEFINITIONS = import.meta.glob('@/protocols/*.json', { eager: true, import: 'default' }) as Record<string, any>
export const LAYOUTS = ['param', 'ai', 'video', 'alarm', 'camera'] as const
export type LayoutName = (typeof LAYOUTS)[number]

/** Parameters a device of the model might report, so the special widgets have something to show. */
export const REPORTED = {
  // "1" and "24:61" are no times: the pickers must not fail on them.
  workmode: { a: '2', b: '1', c: '07:30+24:61', d: '08:00' },
  reint: { a: '4', b: '60', c: '06:00' },
  chnnum: { a: '4', b: '4' },
  aipas: { adas: { '1': { '1': 'FCW', '2': '1', '3': '1', '4': '30', '5': '2', '6': '3', '7': '60', '8': '4' } } },
  stvtenum: { str: '1,2,3' },
  videop: { '1': { '1': { v: 'CH1' }, '2': { v: '512', options: ['256', '512'] }, '3': { v: '1024', options: ['1024'] } } },
  avshow: { str: '1+2+3+4', len: 4, '1': '1', '2': '2', '3': '3', '4': '4' },
  ioshow: { '1': { '1': 'Reverse', '2': '1' } },
  aisup: { a: 'adas', b: 'dms' },
}

export interface LayoutCase {
  code: string
  name: LayoutName
  layout: any
}

/** Every layout of every carried definition. */
export const layoutCases: LayoutCase[] = Object.entries(DEFINITIONS).flatMap(([path, def]) =>
  LAYOUTS.filter((name) => def?.[name]).map((name) => ({ code: path.split('/').pop()!.replace('.json', ''), name, layout: def[name] })),
)

const records = (list: unknown): any[] => (Array.isArray(list) ? list.filter((x) => typeof x === 'object' && x !== null) : [])

/** The layout's containers and, per container, its fields. */
export function containersOf(layout: any): { container: any; fields: any[] }[] {
  return records(layout?.items).map((container) => ({ container, fields: records(container.items) }))
}

/**
 * What a layout is drawn with: its card types, its field types and the kinds
 * its widgets are told to show (contentAttrs.type). Layouts that agree on all
 * of them are made of the same templates.
 */
export function templatesOf(layout: any): string[] {
  const out = new Set<string>()
  for (const { container, fields } of containersOf(layout)) {
    out.add(`card:${String(container.componentAttrs?.type ?? '')}`)
    for (const f of fields) {
      out.add(`field:${String(f.type)}`)
      if (typeof f.contentAttrs?.type === 'string') out.add(`kind:${String(f.type)}:${f.contentAttrs.type}`)
      if (f.dependentRequired) out.add(`dependent:${String(f.type)}`)
    }
  }
  return [...out].sort()
}

/** One case per template group of the named layouts: its first layout, and the codes of the group. */
export function templateGroups(names: readonly LayoutName[]): (LayoutCase & { members: string[] })[] {
  const groups = new Map<string, LayoutCase & { members: string[] }>()
  for (const c of layoutCases.filter((c) => names.includes(c.name))) {
    const key = `${c.name}|${templatesOf(c.layout).join(',')}`
    const group = groups.get(key)
    if (group) group.members.push(c.code)
    else groups.set(key, { ...c, members: [c.code] })
  }
  return [...groups.values()]
}

/** Mounts a layout, lets it settle and collects what it logged, warned and showed. */
export async function renderAll(layout: any, view: any = ParamList) {
  const warn = spyLog('warn')
  const error = spyLog('error')
  const vueWarnings: string[] = []
  const w = mount(view, {
    props: { attrs: layout.attrs, items: layout.items },
    global: { plugins: [pinia], config: { warnHandler: (msg: string) => void vueWarnings.push(msg) } },
    attachTo: document.body,
  })
  await settle()
  const unknown = warn.mock.calls.filter((c) => String(c[0]).includes('不存在于映射表中'))
  const titles = w.findAll('.param-card-label').map((n) => n.text())
  const labels = w.findAll('.param-form-item .param-label').map((n) => n.text())
  const result = { unknown, errors: error.mock.calls, vueWarnings, titles, labels }
  w.unmount()
  warn.mockRestore()
  error.mockRestore()
  return result
}

/** The cards with a title and the plainly labelled fields, as the parameter page shows them. */
export function labelledOf(layout: any) {
  const all = containersOf(layout)
  const cards = all.filter(({ container }) => typeof container.componentAttrs?.label === 'string' && container.componentAttrs.label !== '')
  const fields = all
    .flatMap(({ fields }) => fields)
    .filter((f) => f.type !== 'divider' && typeof f.label === 'string' && f.label !== '' && !f.dependentRequired)
  return { cards, fields }
}

/** Checks one case's mount: nothing unknown, failed or warned; on the parameter page every title and label shown. */
export function expectRendered(c: LayoutCase, r: Awaited<ReturnType<typeof renderAll>>) {
  expect(r.unknown).toEqual([])
  expect(r.errors).toEqual([])
  expect(r.vueWarnings).toEqual([])
  if (c.name === 'param') {
    const { cards, fields } = labelledOf(c.layout)
    expect(r.titles.length).toBeGreaterThanOrEqual(cards.length)
    expect(r.labels.length).toBeGreaterThanOrEqual(fields.length)
    expect([...r.titles, ...r.labels].filter((x) => x.trim() === '')).toEqual([])
  }
}
