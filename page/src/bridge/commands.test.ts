// @vitest-environment node
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { setShell } from './korbi'
import { createFakeShell, type FakeShell } from '@/testing/fakeShell'
import { getEncryptedFile, getLogPath, hasWindow, openDevtools, openLogWindow, saveDataToEncryptedFile } from './commands'

let shell: FakeShell
let windows: string[]

beforeEach(() => {
  windows = ['main']
  shell = createFakeShell()
    .handle('plugin:window|get_all_windows', () => windows)
    .handle('create_log_window', () => {
      if (!windows.includes('logs')) windows.push('logs')
      return null
    })
    .handle('open_devtools', () => null)
    .handle('get_log_path', ({ dirname }) => `/opt/velantor/logs/${dirname}`)
    .handle('get_encrypted_file', () => [1, 2])
    .handle('save_data_to_encrypted_file', () => null)
  setShell(shell)
  vi.spyOn(console, 'log').mockImplementation(() => {})
})
afterEach(() => setShell(null))

describe('command wrappers', () => {
  it('send the argument names the native commands read', async () => {
    await openDevtools()
    await openDevtools('logs')
    await getLogPath('device')
    await getEncryptedFile('resources/x.dat')
    await saveDataToEncryptedFile([1], '/tmp/x.dat')
    expect(shell.calls.map((c) => [c.cmd, c.args])).toEqual([
      ['open_devtools', {}],
      ['open_devtools', { label: 'logs' }],
      ['get_log_path', { dirname: 'device' }],
      ['get_encrypted_file', { filePath: 'resources/x.dat' }],
      ['save_data_to_encrypted_file', { data: [1], filePath: '/tmp/x.dat' }],
    ])
  })

  it('hasWindow answers from the list of windows', async () => {
    expect(await hasWindow('logs')).toBe(false)
    windows.push('logs')
    expect(await hasWindow('logs')).toBe(true)
  })
})

describe('openLogWindow', () => {
  it('reports the log window end once per call, unless stopped', async () => {
    const first = vi.fn()
    const second = vi.fn()
    const stopFirst = await openLogWindow(first)
    const stopSecond = await openLogWindow(second)
    expect(stopFirst).toBeTypeOf('function')
    stopSecond!()
    shell.dispatch('korbi://destroyed', { label: 'main' }) // another window: ignored
    expect(first).not.toHaveBeenCalled()
    shell.dispatch('korbi://destroyed', { label: 'logs' })
    shell.dispatch('korbi://destroyed', { label: 'logs' })
    expect(first).toHaveBeenCalledTimes(1)
    expect(second).not.toHaveBeenCalled()
    expect(shell.listenerCount('korbi://destroyed')).toBe(0)
  })

  it('returns null when no log window can be found', async () => {
    shell.handle('create_log_window', () => null)
    expect(await openLogWindow()).toBeNull()
  })
})
