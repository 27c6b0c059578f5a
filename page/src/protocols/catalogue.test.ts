// @vitest-environment node
import { readFileSync, readdirSync, existsSync } from 'node:fs'
import { join } from 'node:path'
import { describe, expect, it } from 'vitest'
import { ProtocolRegistry } from '@/device'
import { checkDefinition, MENU_IDS, type ModelDefinition } from '@/protocols/format'
import { feature } from '@/featureHooks'
import { buildAll } from '../../scripts/models/build.mjs'
import { CATALOGUE, LOAD_PATTERNS, STANDARD_HOOKS, STANDARD_TYPES, TWINS } from './catalogue'

type Rec = Record<string, any>

const SRC = join(__dirname, '..')
const DEFINITIONS = import.meta.glob('@/protocols/*.json', { eager: true, import: 'default' }) as Record<string, ModelDefinition>
const byCode: Record<string, Rec> = Object.fromEntries(
  Object.entries(DEFINITIONS).map(([path, def]) => [path.replace(/^.*\/(.*)\.json$/, '$1'), def]),
)

const COMPONENT_TYPES = ['ai-alarm-dynamic-table', 'ai-alarm-table', 'alarm-clock', 'alarm-mode-select', 'button', 'button-select', 'date-picker',
  'divider', 'input', 'input-number', 'multi-reint', 'multi-tcp', 'select', 'switch', 'table', 'text', 'time', 'timezone', 'video-channel-table',
  'video-avshow', 'tip', 'camera-channel-show', 'kx7n2229-ai-pas', 'kx7d2227-ai-pas']
const CARD_KINDS = ['base', 'aipas-dynamic', 'video-ioshow', 'camera']
const CONDITIONS = ['include', 'exclude', 'maxEqualValueKey', 'minEqualValueKey', 'default']
const LAYOUTS = ['param', 'ai', 'video', 'camera', 'alarm'] as const

/** Every field of the parameter layouts, with the layout it is in. */
function fields(def: Rec): Rec[] {
  return LAYOUTS.flatMap((name) => (def[name]?.items ?? []).flatMap((c: Rec) => c.items))
}

function hookCalls(def: Rec): { type: string; params?: unknown[]; phase: string }[] {
  const entries = [...fields(def), ...(def.info?.items ?? []).flatMap((card: Rec) => card.items)]
  return entries.flatMap((f: Rec) =>
    Object.entries(f.hooks ?? {})
      .filter(([phase]) => phase !== 'checkDisabled')
      .flatMap(([phase, list]) => (list as Rec[]).map((call) => ({ ...call, phase }) as any)),
  )
}

/** Every condition: visibility, disabling and the rules of the hooks. */
function conditions(def: Rec): Rec[] {
  const out: Rec[] = []
  for (const f of fields(def)) {
    out.push(...(f.dependentRequired ?? []), ...(f.hooks?.checkDisabled ?? []))
  }
  for (const call of hookCalls(def)) {
    for (const p of call.params ?? []) {
      const rules = Array.isArray(p) ? p : [p]
      for (const rule of rules) if (rule && Array.isArray((rule as Rec).condition)) out.push(...(rule as Rec).condition)
    }
  }
  return out
}

function specialOf(def: Rec): string[] {
  const out = new Set<string>()
  for (const f of fields(def)) {
    if (!STANDARD_TYPES.includes(f.type)) out.add(f.type)
    if ((f.dependentRequired ?? []).length > 0) out.add('dependentRequired')
    if ((f.hooks?.checkDisabled ?? []).length > 0) out.add('checkDisabled')
  }
  for (const call of hookCalls(def)) if (!STANDARD_HOOKS.includes(call.type)) out.add(call.type)
  return [...out].sort()
}

describe('model catalogue', () => {
  it('carries one definition per catalogue code, and the registry lists exactly those', async () => {
    expect(Object.keys(byCode).sort()).toEqual(CATALOGUE.map((r) => r.code).sort())
    const reg = new ProtocolRegistry()
    await reg.init()
    expect(reg.available).toEqual(CATALOGUE.map((r) => r.code.toLowerCase()).sort())
    for (const row of CATALOGUE) {
      const def = await reg.setVersion(row.code)
      expect(def.version).toBe(row.code)
    }
  })

  it.each(CATALOGUE.map((r) => [r.code, r] as const))('%s matches its catalogue row', (code, row) => {
    const def = byCode[code]
    expect(checkDefinition(def, code)).toEqual([])
    expect(def.$schema).toBe('../protocol.schema.json')
    expect(code.slice(0, 4).toLowerCase()).toBe(row.family)
    expect(existsSync(join(SRC, 'lang', code, 'en.json'))).toBe(row.ownTexts)

    // Pages, menu and top bar.
    const shown = ['info', 'logs', ...row.pages]
    expect(def.menu.items.map((i: Rec) => i.id)).toEqual(MENU_IDS.filter((id) => shown.includes(id)))
    const layouts = LAYOUTS.filter((name) => def[name] !== undefined)
    expect(layouts).toEqual(LAYOUTS.filter((name) => row.pages.includes(name) || (name === 'alarm' && row.alarmLayout)))
    const top = ['loadDevice', ...(row.pages.includes('param') ? ['saveDevice'] : []), 'saveFile', 'loadFile', 'restart', 'restore']
    expect(def.topBar.items.map((i: Rec) => i.value)).toEqual(row.fdisk ? [...top, 'fdisk'] : top)

    // What is read, written and exported.
    const load = def.commands.load.commands
    expect(load.map((c: Rec) => c.command)).toEqual(LOAD_PATTERNS[row.load])
    for (const c of load) {
      expect(c.type).toBe(c.command === 'diykv' ? 'dynamic' : ['param', 'ai', 'video'].includes(c.command) ? 'param' : 'info')
    }
    const save = Object.keys(def.commands.save.valueKeys)
    const exported = Object.keys(def.commands.export.valueKeys)
    expect([save.length, exported.length]).toEqual([row.saveKeys, row.exportKeys])
    expect(exported).toEqual(save.filter((k) => k !== 'devid' && k !== 'plate'))
    for (const opt of Object.values({ ...def.commands.save.valueKeys, ...def.commands.export.valueKeys }) as Rec[]) {
      if (opt.len !== undefined) expect(opt.len).toBeGreaterThanOrEqual(1)
      if (opt.len !== undefined) expect(opt.len).toBeLessThanOrEqual(8)
    }

    // The model's own time limits, and none where the catalogue gives none.
    const t = row.timing
    const loadOptions = t.load ? { timeout: t.load[0], interval: t.load[1] } : t.poll ? { pollInterval: t.poll[0] } : undefined
    expect(def.commands.load.options).toEqual(loadOptions)
    expect(def.commands.save.options).toEqual(t.save ? (t.save.length === 2 ? { timeout: t.save[0], interval: t.save[1] } : { timeout: t.save[0] }) : undefined)
    const retry = (v?: number[]) => (v ? { options: { timeout: v[0], interval: v[1], retries: v[2] } } : undefined)
    expect(def.commands.restart).toEqual(retry(t.restart))
    expect(def.commands.restore).toEqual(retry(t.restore))
    expect(def.restore?.type ?? null).toBe(row.restore)

    // Special field types, card kinds and hooks.
    expect(specialOf(def)).toEqual(row.special)
    const cards = new Set(LAYOUTS.flatMap((name) => (def[name]?.items ?? []).map((c: Rec) => c.componentAttrs.type)))
    cards.delete('base')
    expect([...cards].sort()).toEqual(row.cards)
    if (row.debugBar === null) expect(def.debugBar).toBeUndefined()
    else expect(def.debugBar.items.map((b: Rec) => b.value)).toEqual(row.debugBar === 2 ? ['oilswOn', 'oilswOff'] : [])

    // The information page: the system card first, with the device picture.
    const info = def.info.items
    expect(info.length).toBe(['KY7M2227', 'KY7K2227'].includes(code) ? 1 : 3)
    expect(info.map((c: Rec) => c.label)).toEqual(['info.card.a.label', 'info.card.b.label', 'info.card.c.label'].slice(0, info.length))
    expect(info[0].items.filter((e: Rec) => e.type === 'avatar')).toEqual([expect.objectContaining({ attrs: { class: 'row-span-3' } })])

    // Documentation links.
    expect(def.url.product).toMatch(/^https:\/\/[^/]+\/v3docs\/$/)
    expect(def.url.sms).toMatch(new RegExp(`/#/loginv2/help/ProtocolDocument\\?protocol=${code === 'KY7M2227' ? 'KY7K2227' : code}$`))
  })

  it('uses only known component types, card kinds, hooks, phases and conditions, and bounds every range', () => {
    const hooks = Object.keys(feature._data)
    for (const [code, def] of Object.entries(byCode)) {
      for (const f of fields(def)) expect(COMPONENT_TYPES, `${code} ${f.id}`).toContain(f.type)
      for (const name of LAYOUTS) for (const c of def[name]?.items ?? []) expect(CARD_KINDS, `${code} ${c.id}`).toContain(c.componentAttrs.type)
      for (const call of hookCalls(def)) {
        expect(hooks, `${code} ${call.type}`).toContain(call.type)
        expect(Array.isArray(call.params ?? []), `${code} ${call.type}`).toBe(true)
      }
      for (const cond of conditions(def)) {
        expect(CONDITIONS, code).toContain(cond.type)
        if (cond.type !== 'default') expect(typeof cond.valueKey, `${code} ${JSON.stringify(cond)}`).toBe('string')
        if (cond.type === 'include' || cond.type === 'exclude') expect(cond.value.every((v: unknown) => typeof v === 'string')).toBe(true)
      }
      const ranges: Rec[] = []
      for (const call of hookCalls(def)) {
        if (call.type === 'correctNumberRange') ranges.push(call.params![0] as Rec)
        if (call.type === 'correctNumberRangeWithCondition') ranges.push(...(call.params as Rec[]).map((r) => r.range))
      }
      for (const f of fields(def)) if (f.contentAttrs?.type === 'number') ranges.push(f.contentAttrs)
      for (const r of ranges) {
        expect([typeof r?.min, typeof r?.max], `${code} ${JSON.stringify(r)}`).toEqual(['number', 'number'])
        expect(r.min, code).toBeLessThanOrEqual(r.max)
      }
    }
  })

  it('keeps each twin pair the same apart from version and links', () => {
    for (const [a, b] of TWINS) {
      const strip = ({ version, url, ...rest }: Rec) => (void version, void url, rest)
      expect(strip(byCode[b])).toEqual(strip(byCode[a]))
      expect(byCode[b].version).toBe(b)
    }
  })

  it('checks fields before a save wherever a device ID, account or plate is entered', () => {
    for (const [code, def] of Object.entries(byCode)) {
      for (const f of fields(def)) {
        const types = (f.hooks?.validate ?? []).map((v: Rec) => v.type)
        if (f.valueKey === 'fotaid.a') expect(types, code).toEqual(['checkEmailValidate'])
        if (f.valueKey === 'plate.a') expect(types, code).toEqual(['checkInputPlate'])
        if (f.valueKey === 'devid.a' && code !== 'HZ7F2227') expect(types, code).toEqual(['checkTextLengthValidate', 'checkTextNumberValidate'])
      }
    }
  })
})

describe('generated files', () => {
  it('are up to date with their generator (run: node scripts/models/generate.mjs)', () => {
    const files = buildAll()
    const stale = Object.entries(files).filter(([path, text]) => {
      try {
        return readFileSync(join(SRC, path), 'utf8') !== text
      } catch {
        return true
      }
    })
    expect(stale.map(([path]) => path)).toEqual([])
    // No definition or text folder of a model is left without its generator.
    const written = readdirSync(join(SRC, 'protocols')).filter((f) => f.endsWith('.json') && f !== 'KY7M2227.json')
    expect(written.sort()).toEqual(Object.keys(files).filter((p) => p.startsWith('protocols/')).map((p) => p.slice(10)).sort())
  })
})
