import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { defineComponent, h, nextTick } from 'vue'
import { flushPromises, mount, type VueWrapper } from '@vue/test-utils'
import { setShell } from '@/bridge/korbi'
import { createFakeShell } from '@/testing/fakeShell'
import GlobalDialog from './GlobalDialog.vue'
import { useGlobalDialog } from './useGlobalDialog'
import { useDialogMap, type DialogHandle, type DialogKey } from './useDialogMap'
import { useDialogComponents } from './useDialogComponents'
import { openResultTip, resetResultTipSlots } from './openResultTip'
import { openUpdaterResultTip } from '@/updater/dialogs'
import { BaseAlertBox, NO_DIALOG_HOST } from './BaseAlertBox'
import BaseResultTip from './views/BaseResultTip.vue'
import BaseConfirm from './views/BaseConfirm.vue'
import BaseIcon from '@/components/base/BaseIcon.vue'

type Host = { open: (...a: unknown[]) => DialogHandle; dialogMap: Map<DialogKey, { attrs: Record<string, any>; events: Record<string, any> }> }

let wrapper: VueWrapper
let host: Host

beforeEach(() => {
  setShell(createFakeShell().handle('plugin:log|log', () => null))
  vi.spyOn(console, 'log').mockImplementation(() => {})
  const { globalDialogRef } = useGlobalDialog()
  wrapper = mount(
    defineComponent({
      setup: () => () => h(GlobalDialog, { ref: (el) => (globalDialogRef.value = el as never) }),
    }),
    { attachTo: document.body },
  )
  host = globalDialogRef.value as unknown as Host
  resetResultTipSlots()
})
afterEach(() => {
  wrapper.unmount()
  useGlobalDialog().globalDialogRef.value = null
  setShell(null)
  document.body.innerHTML = ''
})

const entries = () => [...host.dialogMap.entries()]

describe('dialog map', () => {
  it('keys each dialog anew; closing one leaves the other', () => {
    const m = useDialogMap()
    const a = m.open({ attrs: { visible: true }, events: {}, slots: {} }, 'BaseAlert')
    const b = m.open({ attrs: { visible: true }, events: {}, slots: {} }, 'BaseAlert')
    expect(a.name).not.toBe(b.name)
    expect(a.name.description).toBe('BaseAlert')
    a.close()
    expect(m.has(a.name)).toBe(false)
    expect(m.has(b.name)).toBe(true)
    b.close({ destroy: false })
    expect(m.has(b.name)).toBe(true)
    expect(m.dialogMap.get(b.name)?.attrs.visible).toBe(false)
  })

  it('replaces every attribute with "attrs", or one with a dotted path', () => {
    const m = useDialogMap()
    const d = m.open({ attrs: { visible: true, width: 1, title: 'x' }, events: {}, slots: {} }, 'X')
    d.update('attrs.title', 'y')
    expect(d.get()?.attrs).toEqual({ visible: true, width: 1, title: 'y' })
    d.update('attrs', { visible: false })
    expect(d.get()?.attrs).toEqual({ visible: false })
    m.update(Symbol('none'), 'attrs.visible', true) // unknown key: nothing happens
    expect(m.dialogMap.size).toBe(1)
  })

  it('looks dialogs up by key and by name', () => {
    const m = useDialogMap()
    const d = m.open({ attrs: {}, events: {}, slots: {} }, 'Named')
    expect(m.hasByDescription('Named')).toBe(true)
    expect(m.getDialog('Named')?.name).toBe(d.name)
    expect(m.getDialog('Other')).toBeUndefined()
    expect('get' in (m.getDialog(d.name) ?? {})).toBe(true)
  })
})

describe('dialog host', () => {
  it('opens with visible true overlaid by the attributes, and unique returns the existing one', () => {
    const d = host.open('BaseAlert', { attrs: { width: '294px' } })
    expect(entries()[0][1].attrs).toEqual({ visible: true, width: '294px' })
    d.close({ destroy: false })
    const again = useGlobalDialog().open('BaseAlert', {}, { unique: true }) as { name: DialogKey; value: unknown }
    expect(again.name).toBe(d.name)
    expect('value' in again).toBe(true)
    expect(entries()).toHaveLength(1)
    expect(entries()[0][1].attrs.visible).toBe(false) // shows nothing
  })

  it('refuses a name the registry lacks', () => {
    expect(() => host.open('NoSuchDialog')).toThrow('组件 NoSuchDialog 不存在')
  })

  it('returns nothing and opens nothing without a mounted host', () => {
    const { globalDialogRef, open } = useGlobalDialog()
    const saved = globalDialogRef.value
    globalDialogRef.value = null
    expect(open('BaseAlert')).toBeUndefined()
    globalDialogRef.value = saved
  })

  it('caches dialog views per window', () => {
    const { load } = useDialogComponents()
    expect(load('BaseAlert')).toBe(load('BaseAlert'))
    expect(load('Unknown')).toBeUndefined()
  })

  it('renders the dialog view with its attributes', async () => {
    host.open('BaseResultTip', { attrs: { message: 'Raw text', isRaw: true, type: 1 } })
    await flushPromises()
    await vi.waitFor(() => expect(document.body.textContent).toContain('Raw text'), { timeout: 10_000 })
  })
})

describe('result tips', () => {
  it('reuses the slot: one dialog shown twice, the last callbacks run on close', async () => {
    const first = vi.fn()
    const second = vi.fn()
    openResultTip({ type: 1, options: { message: 'a', confirmCallback: first } })
    openResultTip({ type: 1, options: { message: 'b', confirmCallback: second } })
    expect(entries()).toHaveLength(1)
    const [key, rec] = entries()[0]
    expect(rec.attrs).toMatchObject({ visible: true, message: 'b', width: 294, class: 'base-dialog' })
    host.dialogMap.get(key)!.attrs.closeType = 'confirm'
    rec.events.closed()
    expect(second).toHaveBeenCalledTimes(1)
    expect(first).not.toHaveBeenCalled()
    expect(host.dialogMap.get(key)!.attrs).toMatchObject({ visible: false, closeType: null })
  })

  it('runs the cancel callback when closed any other way', () => {
    const cancel = vi.fn()
    openResultTip({ type: 2, options: { cancelCallback: cancel } })
    entries()[0][1].events.closed()
    expect(cancel).toHaveBeenCalled()
  })

  it.each([
    [() => openResultTip({ type: 3 }), 350],
    [() => openResultTip({ type: 2 }), 294],
    [() => openUpdaterResultTip({ type: 3 }), 408],
    [() => openUpdaterResultTip({ type: 1, options: { width: 500 } }), 500],
  ])('width case %#', (run, width) => {
    run()
    expect(entries()[0][1].attrs.width).toBe(width)
  })

  it('opens a further dialog with isOpen', () => {
    openResultTip({ type: 1 })
    openResultTip({ type: 1, isOpen: true })
    expect(entries()).toHaveLength(2)
  })
})

describe('base dialog views', () => {
  const props = (attrs: Record<string, unknown>) => ({ attrs, update: vi.fn() })

  it('result tip: isRaw shows the text as given, otherwise looks it up; confirm marks closeType first', async () => {
    const raw = mount(BaseResultTip, { props: props({ message: 'common.confirm', isRaw: true }) })
    expect(raw.text()).toContain('common.confirm')
    const p = props({ message: 'some.key' })
    const keyed = mount(BaseResultTip, { props: p })
    expect(keyed.text()).toContain('some.key') // no language instance: keys show as themselves
    await keyed.find('button').trigger('click')
    expect(p.update.mock.calls).toEqual([
      ['attrs.closeType', 'confirm'],
      ['attrs.visible', false],
    ])
  })

  it('BaseAlertBox.warning resolves with "confirm" when the button is pressed', async () => {
    const pending = BaseAlertBox.warning('Careful', 'Title')
    const [, rec] = entries()[0]
    expect(rec.attrs).toMatchObject({ type: 'warning', width: '294px', closeOnClickModal: false, closeOnPressEscape: false })
    rec.attrs.callback('confirm')
    await expect(pending).resolves.toEqual({ action: 'confirm' })
  })

  it('BaseAlertBox fails at once when no dialog host is mounted, instead of never settling', async () => {
    const { globalDialogRef } = useGlobalDialog()
    const saved = globalDialogRef.value
    globalDialogRef.value = null
    try {
      await expect(BaseAlertBox.error('Lost')).rejects.toThrow(NO_DIALOG_HOST)
    } finally {
      globalDialogRef.value = saved
    }
  })

  it('confirm: the info type shows the information sign; cancel gives "cancel"', async () => {
    const callback = vi.fn()
    const p = { attrs: { type: 'info', message: 'Sure?', callback }, update: vi.fn() }
    const w = mount(BaseConfirm, { props: p })
    expect(w.find('[data-icon="info"]').exists()).toBe(true)
    await w.findAll('button')[0].trigger('click')
    expect(callback).toHaveBeenCalledWith('cancel')
    expect(p.update).toHaveBeenCalledWith('attrs.visible', false)
  })

  it('BaseIcon shows nothing for a name outside the icon set', async () => {
    const w = mount(BaseIcon, { props: { name: 'no-such-icon' } })
    await nextTick()
    expect(w.html()).toBe('<!--v-if-->')
  })
})
