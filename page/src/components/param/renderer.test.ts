import { afterEach, describe, expect, it, vi } from 'vitest'
import type { VueWrapper } from '@vue/test-utils'
import ParamList from './ParamList.vue'
import { componentMap, load } from './componentMap'
import { canShowParam } from './shared'
import { freshPage, mountSettled, spyLog } from './testing'

vi.setConfig({ testTimeout: 60_000 })

let wrapper: VueWrapper | null = null
afterEach(() => {
  wrapper?.unmount()
  wrapper = null
})

const text = (id: string, extra: Record<string, unknown> = {}) => ({
  id,
  type: 'text',
  label: `label.${id}`,
  contentAttrs: { value: id },
  ...extra,
})
const container = (id: string, type: string | undefined, items: unknown[], extra: Record<string, unknown> = {}) => ({
  id,
  componentAttrs: type === undefined ? undefined : { type, label: `card.${id}`, tips: { disabled: true }, ...extra },
  formAttrs: { class: 'flex flex-col gap-2' },
  items,
})

async function render(items: unknown[], params: Record<string, unknown> = {}) {
  await freshPage(params)
  wrapper = await mountSettled(ParamList, { attrs: { class: 'columns-2 gap-4' }, items })
  return wrapper
}

describe('card choice', () => {
  it.each([
    ['base', true],
    ['danger', true],
    ['default', true],
    ['something-else', true],
    [undefined, true],
    ['camera', false],
  ])('a container of type %s is titled: %s', async (type, titled) => {
    const w = await render([container('c1', type as string | undefined, [text('t1')])])
    expect(w.findAll('.param-card').length).toBe(titled ? 1 : 0)
    expect(w.findAll('.camera-card').length).toBe(titled ? 0 : 1)
    if (titled && type !== undefined) expect(w.find('.param-card-label').text()).toBe('card.c1')
    expect(w.find('.param-text').text()).toBe('t1')
  })

  it('shows containers and fields that share an id, all of them, in list order', async () => {
    const w = await render([
      container('same', 'base', [text('a'), text('a', { contentAttrs: { value: 'a2' } })]),
      container('same', 'base', [text('b')]),
    ])
    expect(w.findAll('.param-card-label').map((n) => n.text())).toEqual(['card.same', 'card.same'])
    expect(w.findAll('.param-text').map((n) => n.text())).toEqual(['a', 'a2', 'b'])
  })
})

describe('row visibility', () => {
  const read = (values: Record<string, unknown>) => (path: string) => values[path]
  it.each([
    { list: undefined, values: {}, shown: true },
    { list: [], values: {}, shown: true },
    { list: [{ type: 'include', value: ['1'], valueKey: 'workmode.a' }], values: { 'workmode.a': '1' }, shown: true },
    { list: [{ type: 'include', value: ['1'], valueKey: 'workmode.a' }], values: { 'workmode.a': 1 }, shown: false },
    { list: [{ type: 'include', value: ['1'], valueKey: 'workmode.a' }], values: { 'workmode.a': '01' }, shown: false },
    {
      list: [
        { type: 'include', value: ['1'], valueKey: 'workmode.a' },
        { type: 'exclude', value: ['2'], valueKey: 'workmode.b' },
      ],
      values: { 'workmode.a': '3', 'workmode.b': '5' },
      shown: true,
    },
    { list: [{ type: 'maxEqualValueKey', value: ['1'], valueKey: 'workmode.a' }], values: { 'workmode.a': '1' }, shown: false },
  ])('conditions $list over $values: shown $shown', ({ list, values, shown }) => {
    expect(canShowParam(list as never, read(values))).toBe(shown)
  })

  it('rows appear and disappear as the controlling value changes', async () => {
    const w = await render(
      [container('c', 'base', [text('always'), text('mode2', { dependentRequired: [{ type: 'include', value: ['2'], valueKey: 'workmode.a' }] })])],
      { workmode: { a: '1' } },
    )
    expect(w.findAll('.param-text').map((n) => n.text())).toEqual(['always'])
    const { useDeviceDataStore } = await import('@/device')
    useDeviceDataStore().setParam('workmode.a', '2')
    await w.vm.$nextTick()
    expect(w.findAll('.param-text').map((n) => n.text())).toEqual(['always', 'mode2'])
  })
})

describe('field types', () => {
  it('a type outside the table renders its label without a control and warns each time the list is drawn', async () => {
    const warn = spyLog('warn')
    const w = await render([container('c', 'base', [{ id: 'x', type: 'no-such', label: 'label.x' }, text('t')])])
    expect(w.findAll('.param-label').map((n) => n.text())).toEqual(['label.x', 'label.t'])
    expect(warn.mock.calls.filter((c) => String(c[0]).includes('组件 no-such 不存在于映射表中')).length).toBe(1)
    await w.setProps({ items: [container('c', 'base', [{ id: 'x', type: 'no-such', label: 'label.x' }])] })
    expect(warn.mock.calls.filter((c) => String(c[0]).includes('no-such')).length).toBe(2)
  })

  it('every type of the table resolves to one component, the same each time', () => {
    expect(Object.keys(componentMap).length).toBe(24)
    for (const type of Object.keys(componentMap)) expect(load(type)).toBe(load(type))
    expect(load('__proto__')).toBeUndefined()
  })
})

describe('labels and forms', () => {
  it('a raw label is shown as it stands, an empty label has no label and no popover', async () => {
    const w = await render([
      container('c', 'base', [
        text('raw', { label: 'Speed (km/h)', labelAttrs: { labelRaw: true }, tips: { title: 'x', content: 'y' } }),
        text('none', { label: '' }),
      ]),
    ])
    expect(w.findAll('.param-label').map((n) => n.text())).toEqual(['Speed (km/h)'])
    expect(w.findAll('.el-form-item')[1].find('.el-form-item__label').exists()).toBe(false)
  })

  it('a "div" form with "div" items holds plain blocks without label or error text', async () => {
    const w = await render([
      {
        id: 'c',
        componentAttrs: { type: 'base', label: 'card' },
        formAttrs: { componentType: 'div', class: 'plain-block' },
        items: [text('t', { componentType: 'div', attrs: { class: 'div-row' } })],
      },
    ])
    expect(w.find('.plain-block').exists()).toBe(true)
    expect(w.find('.el-form').exists()).toBe(false)
    expect(w.find('.div-row .param-text').text()).toBe('t')
    expect(w.find('.param-label').exists()).toBe(false)
  })

  it('drops attributes a definition may not hand on (handlers, DOM properties)', async () => {
    const w = await render([
      container('c', 'base', [
        {
          id: 'i',
          type: 'input',
          valueKey: 'apn.a',
          label: 'l',
          attrs: { class: 'form-item-r', innerHTML: '<b>row</b>', onClick: 'x' },
          contentAttrs: { maxlength: 5, innerHTML: '<img src=x onerror=alert(1)>', onFocus: 'alert(1)', style: { backgroundImage: 'url(http://x)', width: '10px' } },
        },
      ], { label: '<i>card</i>' }),
    ])
    const html = w.html()
    expect(html).not.toContain('<img')
    expect(html).not.toContain('<b>row</b>')
    expect(html).not.toContain('url(')
    // The length limit is the field's own check, not the browser's silent cut.
    expect(w.find('input').attributes('maxlength')).toBeUndefined()
    expect(w.find('.param-card-label').text()).toBe('<i>card</i>')
  })
})

describe('AI and IO-show cards', () => {
  it('repeat the container per aipas group, in stored order, with every item and its group name', async () => {
    const w = await render(
      [
        container('ai', 'aipas-dynamic', [
          { id: 'g', type: 'text', label: 'l', contentAttrs: { value: 'row' }, dependentRequired: [{ type: 'include', value: ['x'], valueKey: 'nothing.a' }] },
        ]),
      ],
      { aipas: { adas: {}, dsm: {} } },
    )
    expect(w.findAll('.param-card-label').map((n) => n.text())).toEqual(['adas', 'dsm'])
    expect(w.findAll('.param-text').length).toBe(2)
  })

  it('no aipas record: no AI card at all', async () => {
    const w = await render([container('ai', 'aipas-dynamic', [text('t')])], { aipas: 'text' })
    expect(w.findAll('.param-card').length).toBe(0)
  })

  it.each([
    [{}, 8],
    [{ chnnum: { a: '4' } }, 4],
  ])('IO-show rows with channel count from %j offer CH1..CH%i and None', async (extra, n) => {
    // Entries in numeric order: 10 after 2, not between 1 and 2.
    const ioshow = { str: 'raw', '10': { '1': 'event10', '2': '1' }, '2': { '1': 'event2', '2': '0' }, '1': { '1': 'event1', '2': '3' } }
    const w = await render([container('io', 'video-ioshow', [], { chnnumType: 'chnnum' })], { ioshow, ...extra })
    const labels = w.findAll('.param-label').map((n) => n.text())
    expect(labels).toEqual(['event1', 'event2', 'event10'])
    const select = w.findAllComponents({ name: 'ParamSelect' })[2]
    expect(select.props('valueKey')).toBe('ioshow.10.2')
    const options = select.props('options') as { label: string; value: string }[]
    expect(options.map((o) => o.label)).toEqual([...Array.from({ length: n }, (_, i) => `CH${i + 1}`), 'None'])
    expect(options.at(-1)!.value).toBe('0')
  })
})

describe('card error line', () => {
  it.each([
    { status: ['a', 'b'], results: { b: { validateStatus: 'error', error: 'Refused' } }, line: 'Refused' },
    { status: ['a', 'b'], results: { a: { validateStatus: 'error', error: 'Not support' }, b: { validateStatus: 'error', error: 'Other' } }, line: 'Not support' },
    { status: ['a', 'b'], results: { a: { validateStatus: 'error' }, b: { validateStatus: 'error', error: '' } }, line: 'Not support' },
    { status: [], results: { a: { validateStatus: 'error', error: 'x' } }, line: null },
    { status: undefined, results: { a: { validateStatus: 'error', error: 'x' } }, line: null },
    { status: ['a'], results: { a: { validateStatus: 'success', error: 'x' } }, line: null },
  ])('validateStatus $status with $results shows $line', async ({ status, results, line }) => {
    const w = await render([container('c', 'base', [text('t')], { validateStatus: status })])
    const { useDeviceDataStore } = await import('@/device')
    useDeviceDataStore().updateSaveResult(results, { isClear: true })
    await w.vm.$nextTick()
    const el = w.find('.param-card-error')
    if (line === null) {
      expect(el.exists()).toBe(false)
      expect(w.find('.param-card').classes()).not.toContain('is-error')
    } else {
      expect(el.text()).toBe(line)
      expect(w.find('.param-card').classes()).toContain('is-error')
    }
  })
})

