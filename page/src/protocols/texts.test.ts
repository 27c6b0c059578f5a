// @vitest-environment node
import { beforeAll, beforeEach, describe, expect, it, vi } from 'vitest'
import type { I18n } from 'vue-i18n'
import { setupI18n } from '@/i18n'
import type { ModelDefinition } from '@/protocols/format'
import { quietConsole } from '@/testing/console'

type Rec = Record<string, any>

beforeEach(quietConsole)
// Every text file of the page is loaded: generous for a loaded machine.
vi.setConfig({ testTimeout: 30_000, hookTimeout: 30_000 })

const DEFINITIONS = import.meta.glob('@/protocols/*.json', { eager: true, import: 'default' }) as Record<string, ModelDefinition>
const TEXT_FILES = import.meta.glob('@/lang/**/*.json', { eager: true, import: 'default' }) as Record<string, Rec>

/** Text keys that stay unresolved on purpose (none today). */
const UNRESOLVED_ALLOWED: string[] = []

/** Every text key a definition names: captions, hints, help, option captions, card titles, buttons. */
function textKeys(def: Rec): Set<string> {
  const keys = new Set<string>()
  const add = (k: unknown) => {
    if (typeof k === 'string' && k !== '') keys.add(k)
  }
  const tips = (t: Rec | undefined) => {
    if (t && t.disabled !== true) {
      add(t.title)
      add(t.content)
    }
  }
  for (const card of def.info?.items ?? []) {
    add(card.label)
    for (const e of card.items) {
      add(e.label)
      for (const o of e.options ?? []) add(o.label)
    }
  }
  for (const name of ['param', 'ai', 'video', 'camera', 'alarm']) {
    for (const c of def[name]?.items ?? []) {
      add(c.componentAttrs.label)
      tips(c.componentAttrs.tips)
      for (const f of c.items) {
        add(f.label)
        tips(f.tips)
        const ca = f.contentAttrs ?? {}
        add(ca.placeholder)
        add(ca.label)
        tips(ca.tips)
        if (!ca.isValueT) for (const o of ca.options ?? []) add(o.label)
      }
    }
  }
  for (const b of def.debugBar?.items ?? []) add(b.label)
  return keys
}

// The page's own language loading, started in each language.
const windows: Record<string, I18n> = {}
const t = (key: string, locale: string) => (windows[locale].global as unknown as { t: (k: string) => string }).t(key)

beforeAll(async () => {
  windows.en = await setupI18n('en')
  windows['zh-cn'] = await setupI18n('zh-cn')
})

describe('model texts', () => {
  it('resolve every text key of every definition in English', () => {
    const missing: string[] = []
    for (const [path, def] of Object.entries(DEFINITIONS)) {
      for (const key of textKeys(def)) {
        if (t(key, 'en') === key && !UNRESOLVED_ALLOWED.includes(key)) missing.push(`${path.replace(/^.*\//, '')}: ${key}`)
      }
    }
    expect(missing).toEqual([])
  })

  it('never define one namespace in two files of a locale (a later file would wipe the earlier)', () => {
    const owners = new Map<string, string[]>()
    for (const [path, record] of Object.entries(TEXT_FILES)) {
      const locale = path.replace(/^.*\/([^/]+)\.json$/, '$1')
      for (const ns of Object.keys(record)) {
        const key = `${locale}:${ns}`
        owners.set(key, [...(owners.get(key) ?? []), path])
      }
    }
    expect([...owners].filter(([, files]) => files.length > 1)).toEqual([])
  })

  it.each([
    ['param.apn.a.label', 'APN Name', 'APN Name'],
    ['param.gmt.a.label', 'Time zone', 'Time zone'],
    ['container.grps.label', 'GPRS Settings', 'GPRS Settings'],
    ['param.creg.options.1', 'Registered(Home network)', 'Registered(Home network)'],
    ['param.paramver.label', 'Param Version', '参数版本'],
    ['param.deviceType.label', 'Device Type', '设备型号'],
    ['param.exvol.label', 'External Voltage', 'External Voltage'],
    ['options.alarmRepat.0', 'Everyday', '每天'],
    ['kx7n.param.audioout.a.label', 'Active safety audio volume', '主动安全播报音量'],
    ['info.gnss.a.options.A', 'Fix', 'Fix'],
    ['info.gnss.a.options.V', 'No Fix', 'No Fix'],
    ['info.card.a.label', 'System Info', 'System Info'],
    ['info.card.b.label', 'GNSS Info', 'GNSS Info'],
    ['info.card.c.label', 'GPRS Info', 'GPRS Info'],
    ['common.paramNeedRestartTips', 'This setting requires a manual restart of the device to take effect.', 'This setting requires a manual restart of the device to take effect.'],
    ['kq7g.param.workmode.a.label', 'Working mode', '工作模式'],
  ])('%s reads %j in English and %j in Chinese', (key, en, zh) => {
    expect(t(key, 'en')).toBe(en)
    expect(t(key, 'zh-cn')).toBe(zh)
  })

  it('lets models without a folder show their sibling\'s texts', () => {
    const def = Object.entries(DEFINITIONS).find(([p]) => p.endsWith('/KX762229.json'))![1] as Rec
    const keys = [...textKeys(def)].filter((k) => k.startsWith('kx76_'))
    expect(keys.length).toBeGreaterThan(0)
    for (const key of keys) expect(t(key, 'en')).not.toBe(key)
  })

  it('ship no password in the FOTA account help', () => {
    const help = t('container.fotaid.tips.content', 'en')
    expect(help).toMatch(/e-mail/)
    expect(help).not.toMatch(/default password|password (is|:)/i)
  })
})
