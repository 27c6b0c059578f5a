// Every layout of every carried model definition, checked without drawing it:
// no field type the renderer does not know, no blank title or label. The
// drawing itself is checked once per template group (definitions-*.test.ts).
import { describe, expect, it, vi } from 'vitest'
import { componentMap } from './componentMap'
import { freshPage } from './testing'
import { DEFINITIONS, REPORTED, containersOf, labelledOf, layoutCases, renderAll, templateGroups, templatesOf } from './testingDefinitions'

vi.setConfig({ testTimeout: 120_000 })

describe('carried model definitions', () => {
  it('are found', () => {
    expect(Object.keys(DEFINITIONS).length).toBeGreaterThan(0)
    expect(layoutCases.length).toBeGreaterThan(0)
  })

  it.each(layoutCases.map((c) => [c.code, c.name, c] as const))('%s: the %s layout uses known field types and no blank texts', (_code, _name, c) => {
    const problems: string[] = []
    const all = containersOf(c.layout)
    expect(all.length).toBeGreaterThan(0)
    for (const { container, fields } of all) {
      const title = container.componentAttrs?.label
      if (title !== undefined && (typeof title !== 'string' || (title !== '' && title.trim() === '')))
        problems.push(`card ${String(container.id)}: title ${JSON.stringify(title)}`)
      for (const f of fields) {
        if (typeof f.type !== 'string' || !Object.prototype.hasOwnProperty.call(componentMap, f.type))
          problems.push(`field ${String(f.id)}: unknown type ${JSON.stringify(f.type)}`)
        if (f.label !== undefined && (typeof f.label !== 'string' || (f.label !== '' && f.label.trim() === '')))
          problems.push(`field ${String(f.id)}: label ${JSON.stringify(f.label)}`)
      }
    }
    expect(problems).toEqual([])
    if (c.name === 'param') {
      // The drawn titles and labels are counted against these in the group's mount.
      const { cards, fields } = labelledOf(c.layout)
      expect(cards.length + fields.length).toBeGreaterThan(0)
    }
  })

  it('fall into template groups that together use every template of every layout', () => {
    const groups = templateGroups(['param', 'ai', 'video', 'alarm', 'camera'])
    const drawn = new Set(groups.flatMap((g) => templatesOf(g.layout).map((t) => `${g.name}|${t}`)))
    const used = new Set(layoutCases.flatMap((c) => templatesOf(c.layout).map((t) => `${c.name}|${t}`)))
    expect([...used].filter((t) => !drawn.has(t))).toEqual([])
    expect(groups.flatMap((g) => g.members).length).toBe(layoutCases.length)
  })
})

describe('every field type', () => {
  it('renders in one layout without a failure', async () => {
    const items = Object.keys(componentMap).map((type, i) => ({
      id: `c${i}`,
      componentAttrs: { type: 'base', label: `container.${type}` },
      formAttrs: { class: 'flex flex-col gap-2' },
      items: [{ id: `f${i}`, type, valueKey: type === 'video-avshow' ? 'avshow' : `x${i}.a`, label: `param.${type}.label`, contentAttrs: {} }],
    }))
    await freshPage(REPORTED)
    const r = await renderAll({ attrs: { class: 'columns-2' }, items })
    expect(r.unknown).toEqual([])
    expect(r.errors).toEqual([])
    expect(r.vueWarnings).toEqual([])
  })
})
