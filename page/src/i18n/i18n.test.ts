// @vitest-environment node
import { afterEach, beforeEach, describe, expect, it } from 'vitest'
import { setShell } from '@/bridge/korbi'
import { createFakeShell, type FakeShell } from '@/testing/fakeShell'
import { loadMessages, localeChain, setupI18n } from './index'
import { setActiveI18n, setLocale, translate } from './useT'

let shell: FakeShell
beforeEach(() => {
  shell = createFakeShell().handle('plugin:log|log', () => null)
  setShell(shell)
})
afterEach(() => setShell(null))

const json = (record: unknown) => () => Promise.resolve({ default: record })

describe('loadMessages', () => {
  it('skips an unreadable file, logs it and loads the others', async () => {
    const messages = await loadMessages({
      '../lang/a/en.json': json({ a: { x: 'A' } }),
      '../lang/b/en.json': () => Promise.reject(new SyntaxError('Unexpected token')),
      '../lang/c/en.json': json({ c: { y: 'C' } }),
      '../lang/c/zh-cn.json': json({ c: { y: '西' } }),
    })
    expect(messages).toEqual({ en: { a: { x: 'A' }, c: { y: 'C' } }, 'zh-cn': { c: { y: '西' } } })
    const errors = shell.callsOf('plugin:log|log').filter((r) => r.level === 5)
    expect(errors).toHaveLength(1)
    expect(String(errors[0].message)).toContain('get messages error: ')
    expect(String(errors[0].message)).toContain('../lang/b/en.json')
  })

  it('lets a later file replace a namespace wholly, in path order, and runs module files', async () => {
    const messages = await loadMessages({
      '../lang/z/en.ts': () => Promise.resolve({ default: async () => ({ ns: { late: '2' } }) }),
      '../lang/A/en.json': json({ ns: { early: '1', other: 'x' } }),
      '../lang/q/en.txt': json({ never: {} }),
    })
    expect(messages.en).toEqual({ ns: { late: '2' } })
  })

  it('loads the shipped text files', async () => {
    const messages = await loadMessages()
    expect(Object.keys(messages).sort()).toEqual(['en', 'zh', 'zh-cn'])
    expect((messages.en.titleBar as Record<string, unknown>).exitCountdown).toBe('Auto-Exit in')
    expect(Object.keys(messages.en.timeZone as object)).toHaveLength(97)
    expect((messages['zh-cn'].el as Record<string, unknown>).colorpicker).toBeTruthy()
  }, 30_000) // every text file of the page: generous for a loaded machine
})

describe('setupI18n lookups', () => {
  it('falls back from zh-cn to zh to en, and shows an unknown key as itself', async () => {
    const i18n = await setupI18n('zh-cn', {
      'a/en.json': json({ t: { both: 'en both', enOnly: 'English only', zhOnly: 'en zh' } }),
      'a/zh-cn.json': json({ t: { both: '中文' } }),
      'b/zh.json': json({ t2: { model: '型号' } }),
    })
    const t = (i18n.global as unknown as { t: (k: string) => string }).t
    expect(t('t.both')).toBe('中文')
    expect(t('t.enOnly')).toBe('English only')
    expect(t('t2.model')).toBe('型号')
    expect(t('no.such.key')).toBe('no.such.key')
  })

  it('starts in English without a locale and resolves shell texts', async () => {
    const i18n = await setupI18n(undefined)
    const t = (i18n.global as unknown as { t: (k: string) => string }).t
    expect(t('topBar.closeConfirm')).toBe('Are you sure you want to exit the program?')
    expect(t('timeZone.gmt+05:45')).toBe('(GMT+05:45) Nepal')
    const zh = await setupI18n('zh-cn')
    const tz = (zh.global as unknown as { t: (k: string) => string }).t
    expect(tz('updater.checkUpdate')).toBe('检查更新')
    expect(tz('topBar.close')).toBe('关闭')
  }, 30_000)

  it('translate fills a text\'s named places', async () => {
    setActiveI18n((await setupI18n('en')) as never)
    expect(translate('message.loadFile.lineNoClose', { line: 4, key: 'tcp1' })).toBe('line 4 (tcp1 has no closing *)')
    setActiveI18n((await setupI18n('zh-cn')) as never)
    expect(translate('message.loadFile.lineNoClose', { line: 4, key: 'tcp1' })).toBe('第 4 行（tcp1 缺少结尾的 *）')
    setActiveI18n(null)
  }, 30_000)
})

describe('one language at a time', () => {
  function table() {
    const loads: string[] = []
    const file = (path: string, record: unknown) => [
      path,
      () => {
        loads.push(path)
        return Promise.resolve({ default: record })
      },
    ]
    const files = Object.fromEntries([
      file('../lang/a/en.json', { t: { both: 'en both', enOnly: 'English only' } }),
      file('../lang/a/zh-cn.json', { t: { both: '中文' } }),
      file('../lang/b/zh.json', { t2: { model: '型号' } }),
      file('../lang/c/fr.json', { t: { both: 'français' } }),
    ])
    return { files, loads }
  }

  it.each([
    ['en', ['en']],
    ['zh-cn', ['zh-cn', 'zh', 'en']],
    ['fr-ca-x', ['fr-ca-x', 'fr-ca', 'fr', 'en']],
  ])('the lookup chain of %s', (locale, chain) => expect(localeChain(locale)).toEqual(chain))

  it('loads only the start language at start and the other one when the window switches to it', async () => {
    const { files, loads } = table()
    const i18n = await setupI18n('en', files)
    expect(loads).toEqual(['../lang/a/en.json'])
    setActiveI18n(i18n as never)
    await setLocale('zh-cn')
    expect(loads.slice(1).sort()).toEqual(['../lang/a/zh-cn.json', '../lang/b/zh.json'])
    expect([translate('t.both'), translate('t.enOnly'), translate('t2.model')]).toEqual(['中文', 'English only', '型号'])
    // Back and forth again: nothing is loaded twice.
    await setLocale('en')
    await setLocale('zh-cn')
    expect(loads).toHaveLength(3)
    setActiveI18n(null)
  })

  it('of two switches that overlap, the last one asked for holds', async () => {
    const { files } = table()
    const i18n = await setupI18n('en', files)
    setActiveI18n(i18n as never)
    const slow = setLocale('fr') // its texts still loading
    await setLocale('en')
    await slow
    expect(translate('t.both')).toBe('en both')
    setActiveI18n(null)
  })
})
