// Shared set-up of the form tests: a fresh store instance, the field
// components loaded, and a mount that waits until the view has settled.
import { createApp, nextTick, type Component } from 'vue'
import { createPinia, setActivePinia, type Pinia } from 'pinia'
import { flushPromises, mount } from '@vue/test-utils'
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
