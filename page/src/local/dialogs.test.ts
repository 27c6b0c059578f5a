// The workflow's dialogs that must be answered cannot be put away by Escape;
// a result tip (the control case) can, but not an operation's outcome, nor a
// kept message: Escape closes the confirmation on top alone. The format
// dialog's view hands a lost device to the running format.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { defineComponent, h } from 'vue'
import { createPinia, setActivePinia } from 'pinia'
import { flushPromises, mount, type VueWrapper } from '@vue/test-utils'
import { setShell } from '@/bridge/korbi'
import { createFakeShell } from '@/testing/fakeShell'
import GlobalDialog from '@/components/dialog/GlobalDialog.vue'
import { useGlobalDialog } from '@/components/dialog/useGlobalDialog'
import { openResultTip, resetResultTipSlots } from '@/components/dialog/openResultTip'
import { confirmBox } from '@/components/dialog/feedback'
import { DEVICE_STATUS, request, useDeviceStore } from '@/device'
import { confirmFormat, openFdiskFomat, resetFormat } from './format'
import { dialogAttrs, openLoginDialog, openNotSupported, openRestoreTip, openSaveLoading, resetDialogs } from './dialogs'
import { closeSaveReport, markSaveReportEarlier, reportSave } from './saveReport'

let wrapper: VueWrapper

beforeEach(() => {
  setShell(createFakeShell().handle('plugin:log|log', () => null))
  vi.spyOn(console, 'log').mockImplementation(() => {})
  const pinia = createPinia()
  setActivePinia(pinia)
  const { globalDialogRef } = useGlobalDialog()
  wrapper = mount(
    defineComponent({
      setup: () => () => h(GlobalDialog, { ref: (el) => (globalDialogRef.value = el as never) }),
    }),
    { attachTo: document.body, global: { plugins: [pinia] } },
  )
  resetDialogs()
  resetResultTipSlots()
  resetFormat()
})

afterEach(() => {
  closeSaveReport()
  wrapper.unmount()
  useGlobalDialog().globalDialogRef.value = null
  setShell(null)
  document.body.innerHTML = ''
})

describe('Escape', () => {
  it.each([
    ['the password dialog', () => openLoginDialog(), true],
    ['the factory-reset confirmation', () => openRestoreTip({ message: 'message.restore.confirm' }), true],
    ['the save progress', () => openSaveLoading({ type: 1, progress: 10 }), true],
    ['the format progress', () => openFdiskFomat({ type: 2, progress: 10 }), true],
    ['the "not supported" message', () => openNotSupported('not supported (XX1)', 'Tips', 'Confirm'), true],
    ['a result tip (control)', () => openResultTip({ type: 1, options: { message: 'x', isRaw: true } }), false],
  ])('%s: stays %s', async (_what, open, stays) => {
    open()
    // What the UI kit's dialog is given decides whether Escape, a click
    // outside or a close mark put it away.
    const dialog = await vi.waitFor(
      () => {
        const found = wrapper.findAllComponents({ name: 'ElDialog' })
        expect(found).toHaveLength(1)
        return found[0]
      },
      { timeout: 10_000 },
    )
    await flushPromises()
    expect(dialog.props('closeOnPressEscape')).toBe(!stays)
    expect(dialog.props('closeOnClickModal')).toBe(false)
    expect(dialog.props('showClose')).toBe(false)
  })
})

describe('Escape over kept outcomes', () => {
  type Host = { dialogMap: Map<symbol, { attrs: Record<string, unknown> }> }
  /** Messages of the result tips the host shows. */
  const shownTips = () =>
    [...(useGlobalDialog().globalDialogRef.value as unknown as Host).dialogMap]
      .filter(([key, rec]) => key.description === 'BaseResultTip' && rec.attrs.visible)
      .map(([, rec]) => rec.attrs.message)
  const escape = () => (document.activeElement ?? document.body).dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape', code: 'Escape', bubbles: true }))

  /** Texts of the messages that show and are not on their way out. */
  const standingMessages = () =>
    [...document.querySelectorAll<HTMLElement>('.el-message')]
      .filter((m) => m.style.display !== 'none' && !/-leave-/.test(m.className))
      .map((m) => m.querySelector('.el-message__content')?.textContent?.trim())

  it.each([
    [
      'the message of a save cut by the lost link',
      () => {
        reportSave(29, 24, true)
        markSaveReportEarlier()
      },
      () => standingMessages().some((t) => t?.startsWith('message.action.earlierLink')),
    ],
    [
      'a factory reset\'s result',
      () => openResultTip({ type: 1, options: { type: 2, message: 'message.restore.success', outcome: true } }),
      // (the only dialog of the UI kit here: the confirmation is a message box)
      () =>
        shownTips().includes('message.restore.success') &&
        document.querySelector('.result-tip-message')?.textContent === 'message.restore.success' &&
        wrapper.findAllComponents({ name: 'ElDialog' }).some((d) => (d.vm as unknown as { visible: boolean }).visible),
    ],
  ])('%s stays when Escape closes the confirmation over it, and when Escape is pressed again', async (_what, show, stays) => {
    await import('@/components/dialog/feedbackKit')
    show()
    await vi.waitFor(() => expect(stays()).toBe(true), { timeout: 10_000 })
    const asked = confirmBox('Sure?', 'Tips').then(
      () => 'confirmed',
      () => 'dismissed',
    )
    await vi.waitFor(() => expect(document.querySelector('.el-message-box')).not.toBeNull(), { timeout: 10_000 })
    await flushPromises()
    escape()
    await expect(asked).resolves.toBe('dismissed')
    await flushPromises()
    expect(stays()).toBe(true)
    escape()
    await flushPromises()
    expect(stays()).toBe(true)
  })
})

describe('the format dialog', () => {
  // The status machine may go on to the search in the same task as the
  // loss: the dialog must see the loss all the same.
  it.each([
    ['the loss alone', [DEVICE_STATUS.DISCONNECT]],
    ['the loss and, at once, the search', [DEVICE_STATUS.DISCONNECT, DEVICE_STATUS.SEARCH]],
  ])('shown with the progress, ends the running format with the lost link when the device goes: %s', async (_, statuses) => {
    // The format command is on its way to the connected device and stays unanswered.
    useDeviceStore().setDevStatus(DEVICE_STATUS.CONNECTED)
    vi.spyOn(request, 'exchange').mockReturnValue(new Promise(() => {}))
    void confirmFormat()
    await vi.waitFor(() => expect(document.querySelector('.fdisk-progress')).not.toBeNull(), { timeout: 10_000 })
    for (const s of statuses) useDeviceStore().setDevStatus(s)
    await flushPromises()
    expect(dialogAttrs('FdiskFomat')).toMatchObject({ visible: true, type: 3, resType: 1, message: 'message.action.lostConnect' })
  })
})
