// Every layout of every carried model definition renders: no type the
// renderer does not know, no exception, no failure logged.
import { afterEach, describe, expect, it, vi } from 'vitest'
import { mount } from '@vue/test-utils'
import ParamList from '../ParamList.vue'
import DeviceInfoList from '@/components/deviceInfo/DeviceInfoList.vue'
import { componentMap } from '../componentMap'
import { freshPage, pinia, settle, spyLog } from './helpers'

vi.setConfig({ testTimeout: 120_000 })

const DEFINITIONS = import.meta.glob('@/protocols/*.json', { eager: true, import: 'default' }) as Record<string, any>
const LAYOUTS = ['param', 'ai', 'video', 'alarm', 'camera'] as const

/** Parameters a device of the model might report, so the special widgets have something to show. */
const REPORTED = {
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

async function renderAll(layout: any, view: any = ParamList) {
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
  const result = { w, unknown, errors: error.mock.calls, vueWarnings, titles, labels }
  w.unmount()
  warn.mockRestore()
  error.mockRestore()
  return result
}

const cases = Object.entries(DEFINITIONS).flatMap(([path, def]) =>
  LAYOUTS.filter((name) => def?.[name]).map((name) => [path.split('/').pop()!.replace('.json', ''), name, def[name]] as const),
)

describe('carried model definitions', () => {
  it('are found', () => {
    expect(Object.keys(DEFINITIONS).length).toBeGreaterThan(0)
  })

  it.runIf(cases.length > 0).each(cases)('%s: the %s layout renders every field', async (_code, _name, layout) => {
    await freshPage(REPORTED)
    const r = await renderAll(layout)
    expect(r.unknown).toEqual([])
    expect(r.errors).toEqual([])
    expect(r.vueWarnings).toEqual([])
    if (_name === 'param') {
      // Every card shows its title and every plainly labelled field its label, none blank.
      const items: any[] = Array.isArray(layout.items) ? layout.items : []
      const cards = items.filter((c) => typeof c?.componentAttrs?.label === 'string' && c.componentAttrs.label !== '')
      const fields = items
        .flatMap((c) => (Array.isArray(c?.items) ? c.items : []))
        .filter((f: any) => f?.type !== 'divider' && typeof f?.label === 'string' && f.label !== '' && !f.dependentRequired)
      expect(r.titles.length).toBeGreaterThanOrEqual(cards.length)
      expect(r.labels.length).toBeGreaterThanOrEqual(fields.length)
      expect([...r.titles, ...r.labels].filter((x) => x.trim() === '')).toEqual([])
    }
  })
})

describe('information layouts', () => {
  const infos = Object.entries(DEFINITIONS).filter(([, def]) => def?.info)
  it('of every carried definition render with what a device reports', async () => {
    const info = {
      imei: { str: '861234567890123' },
      gnss: { str: 'A,12', a: 'A', b: '12' },
      charge: { str: '1', a: '1' },
      bat: { str: '4.1,87.9', a: '4.1', b: '87.9' },
      online: { str: '1,srv.example,9000,online+2,,,offline' },
      onlines: { str: '1', a: '1' },
      apn: { str: ',,', a: '', b: '', c: '' },
    }
    for (const [path, def] of infos) {
      await freshPage({}, info)
      const r = await renderAll(def.info, DeviceInfoList)
      expect([path, r.errors, r.vueWarnings]).toEqual([path, [], []])
    }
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
