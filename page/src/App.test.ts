import { describe, it, expect, afterEach } from 'vitest'
import { mount, flushPromises } from '@vue/test-utils'
import App from './App.vue'
import { setShell } from './bridge/korbi'

describe('first screen', () => {
  afterEach(() => setShell(null))

  it('shows the executable path answered by the shell', async () => {
    const calls: string[] = []
    setShell({
      label: 'main',
      invoke: async (cmd) => {
        calls.push(cmd)
        return '/opt/velantor/velantor'
      },
      listen: () => () => {},
      emit: () => {},
      emitTo: () => {},
    })
    const w = mount(App)
    await flushPromises()
    expect(calls).toEqual(['get_exe_path'])
    expect(w.find('h1').text()).toContain('Velantor')
    expect(w.find('#exe-path').text()).toBe('/opt/velantor/velantor')
  })
})
