// Every mark the checks leave is shown where its value is: each field and
// cell of every form page of simulated devices whose models hold every kind
// of field and widget, the widgets' own places (the AV screen's pane
// layouts, an alarm's name, a channel's name) included.
import fs from 'node:fs'
import path from 'node:path'
import { afterAll, afterEach, beforeAll, describe, expect, it, vi } from 'vitest'
import type { VueWrapper } from '@vue/test-utils'
import { command, protocol } from '@/device'
import { setupI18n } from '@/i18n'
import { setActiveI18n } from '@/i18n/useT'
import ParamPage from './ParamPage.vue'
import { formPlaces } from './places'
import { freshPage, mountSettled, settle } from './testing'

vi.setConfig({ testTimeout: 60_000 })

type Rec = Record<string, any>

let wrapper: VueWrapper<any> | null = null
beforeAll(async () => {
  setActiveI18n(await setupI18n('en'))
})
afterEach(() => {
  wrapper?.unmount()
  wrapper = null
  ;(protocol as any)._data = {}
})
afterAll(() => setActiveI18n(null))

const dir = path.resolve(__dirname, '../../../../tools/devsim/profiles')
const definitions = import.meta.glob('@/protocols/*.json', { eager: true, import: 'default' }) as Record<string, Rec>
const definitionOf = (model: string) => Object.entries(definitions).find(([p]) => p.endsWith(`/${model}.json`))?.[1]
const profileOf = (file: string) => JSON.parse(fs.readFileSync(path.join(dir, file), 'utf8'))

/**
 * The devices to show, whose models hold every kind of field and widget
 * between them (AI tables, the video table, server fields, alarm modes, date
 * and time pickers, the alarm clock), and a KL7P2229 whose AV screen no
 * layout offers.
 */
const devices: [string, Rec][] = ['kx7d2227.json', 'kq732227.json', 'ky7k2227.json', 'kz7b2227.json'].map((f) => [f, profileOf(f)])
const kl7p = profileOf('kx7d2227.json')
kl7p.shake.e = 'KL7P2229'
Object.assign(kl7p.groups.video, { avshow: '3+1+2', ioshow: 'IO1,1+IO2,0' })
devices.push(['a KL7P2229 with three panes', kl7p])

describe('every mark is shown at its place', () => {
  it.each(devices)('%s', async (_, profile) => {
    const definition = definitionOf(String(profile.shake.e))!
    expect(definition).toBeDefined()
    const store = await freshPage()
    await command.whenReady()
    command.setVersion(String(definition.version ?? 'test'))
    ;(protocol as any)._data = definition
    const param: Rec = {}
    for (const g of definition.commands?.load?.commands ?? []) {
      const items = profile.groups?.[g.command]
      if (g.type !== 'param' || !items) continue
      const frame = `*getinfo:${g.command}${Object.entries(items).map(([k, v]) => `#${k}:${v}`).join('')}*`
      const { getinfo: __, ...values } = command.parseInfo({ data: frame })[g.command] ?? {}
      Object.assign(param, values)
    }
    store.updateParam(param, { isClear: true })
    store.updateReported(param, { isClear: true })

    const pages = [...new Set(formPlaces().map((p) => p.page))]
    expect(pages.length).toBeGreaterThan(0)
    const missing: string[] = []
    for (const page of pages) {
      wrapper?.unmount()
      wrapper = await mountSettled(ParamPage, { layout: page })
      // The widgets put the values in order a moment after they are shown.
      await new Promise((resolve) => setTimeout(resolve, 150))
      await settle()
      const places = formPlaces().filter((p) => p.page === page && p.shown)
      for (const p of places) store.setValidateResult(p.path, { error: `mark of ${p.path}`, validateStatus: 'warning' })
      await settle()
      const shown = new Set(wrapper.findAll('.param-warning, .param-cell-mark').map((m) => m.text()))
      missing.push(...places.filter((p) => !shown.has(`mark of ${p.path}`)).map((p) => p.path))
    }
    expect(missing, 'places without their mark').toEqual([])
  })
})
