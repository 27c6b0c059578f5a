// Shared set-up of the form tests: a fresh store instance, the field
// components loaded, and a mount that waits until the view has settled.
import { createApp, nextTick, type Component } from 'vue'
import { createPinia, setActivePinia, type Pinia } from 'pinia'
import { flushPromises, mount, type DOMWrapper, type VueWrapper } from '@vue/test-utils'
import { vi } from 'vitest'
import { messages } from '@/components/message/messages'
import { loadAll } from './componentMap'
import { useDeviceDataStore } from '@/device'
import { logger } from '@/utils/logger'
import { setShell } from '@/bridge/korbi'
import { createFakeShell, type FakeShell } from '@/testing/fakeShell'

export let pinia: Pinia
export let shell: FakeShell

export async function freshPage(params: Record<string, unknown> = {}, info: Record<string, unknown> = {}) {
  pinia = createPinia()
  createApp({}).use(pinia)
  setActivePinia(pinia)
  shell = createFakeShell()
  shell.handle('plugin:log|log', () => null)
  setShell(shell)
  await loadAll()
  const store = useDeviceDataStore()
  store.updateParam(params, { isClear: true })
  store.updateInfo(info, { isClear: true })
  return store
}

export async function settle(): Promise<void> {
  for (let i = 0; i < 4; i++) {
    await flushPromises()
    await nextTick()
  }
}

export async function mountSettled(component: Component, props: Record<string, unknown> = {}) {
  const wrapper = mount(component, { props, global: { plugins: [pinia] }, attachTo: document.body })
  await settle()
  return wrapper
}

/** Collects what the page logger writes at one level. */
export function spyLog(level: 'warn' | 'error' | 'debug' | 'info') {
  return vi.spyOn(logger, level)
}

/** The UI kit's messages as spies that show nothing (a real one outlives the test's page). */
export function quietMessages() {
  const handle = () => ({ close() {} }) as never
  return {
    success: vi.spyOn(messages, 'success').mockImplementation(handle),
    error: vi.spyOn(messages, 'error').mockImplementation(handle),
    warning: vi.spyOn(messages, 'warning').mockImplementation(handle),
    info: vi.spyOn(messages, 'info').mockImplementation(handle),
  }
}

/**
 * Types a text into a picker's input and presses Enter, as a hand does: the
 * picker opens on the first key and takes the text on Enter.
 */
export async function typeInPicker(picker: VueWrapper<any> | DOMWrapper<Element>, text: string) {
  const input = picker.find('input')
  await input.trigger('focus')
  await input.setValue(text)
  await settle()
  await input.trigger('keydown', { key: 'Enter', code: 'Enter' })
  await settle()
}

/** Clears a picker with its clear mark, shown while the pointer is over it. */
export async function clearPicker(picker: VueWrapper<any> | DOMWrapper<Element>) {
  await picker.find('.el-input').trigger('mouseenter')
  await settle()
  await picker.find('.clear-icon').trigger('click')
  await settle()
}

/** Chooses an option of a select by its text: the list opened with a click on the select, then a click on the option. */
export async function chooseOption(select: VueWrapper<any> | DOMWrapper<Element>, text: string) {
  await select.find('.el-select__wrapper').trigger('click')
  await settle()
  const item = [...document.querySelectorAll('.el-select-dropdown__item')].find(
    (e) => e.textContent?.trim() === text && (e.closest('.el-popper') as HTMLElement | null)?.style.display !== 'none',
  )
  if (!item) throw new Error(`no option "${text}" in the list`)
  item.dispatchEvent(new MouseEvent('click', { bubbles: true }))
  await settle()
}
