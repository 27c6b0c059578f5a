// @vitest-environment node
import { afterEach, beforeEach, describe, expect, it } from 'vitest'
import { setShell } from './korbi'
import { createFakeShell, type FakeShell } from '@/testing/fakeShell'
import { saveToFile } from './saveFile'

const OPTIONS = { title: 'Save', defaultPath: 'a.log', filters: [{ name: 'log', extensions: ['log'] }] }

let shell: FakeShell
let answer: unknown

beforeEach(() => {
  answer = '/chosen/a.log'
  shell = createFakeShell()
    .handle('plugin:dialog|save', () => answer)
    .handle('plugin:fs|write_text_file', () => 'text written')
    .handle('plugin:fs|write_file', () => null)
  setShell(shell)
})
afterEach(() => setShell(null))

describe('saveToFile', () => {
  it('asks with the options given, then writes text as text and bytes unchanged', async () => {
    await expect(saveToFile(OPTIONS, '中文\nline')).resolves.toEqual({ path: '/chosen/a.log', result: 'text written' })
    await expect(saveToFile(OPTIONS, Uint8Array.of(0, 255, 42))).resolves.toEqual({ path: '/chosen/a.log', result: null })
    expect(shell.callsOf('plugin:dialog|save')).toEqual([OPTIONS, OPTIONS])
    expect(shell.callsOf('plugin:fs|write_text_file')).toEqual([{ path: '/chosen/a.log', data: '中文\nline' }])
    expect(shell.callsOf('plugin:fs|write_file')).toEqual([{ path: '/chosen/a.log', data: [0, 255, 42] }])
  })

  it.each([null, ''])('a cancelled dialog (%j) writes nothing and does not make the content', async (cancelled) => {
    answer = cancelled
    let made = 0
    await expect(saveToFile(OPTIONS, () => String(++made))).resolves.toBeNull()
    expect(made).toBe(0)
    expect(shell.calls.map((c) => c.cmd)).toEqual(['plugin:dialog|save'])
  })

  it('a failed dialog or write fails the save', async () => {
    shell.handle('plugin:fs|write_text_file', () => Promise.reject('disk full'))
    await expect(saveToFile(OPTIONS, 'x')).rejects.toBe('disk full')
    shell.handle('plugin:dialog|save', () => Promise.reject('no dialog'))
    await expect(saveToFile(OPTIONS, 'x')).rejects.toBe('no dialog')
  })
})
