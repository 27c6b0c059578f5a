// The page's messages with the UI kit's own: how many show (none dropped, the
// oldest passing one making room, never a kept one nor the new one), where
// (in the message area of the view on screen, else the window's), and that
// no part of the page shows one past these rules.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { readdirSync, readFileSync, statSync } from 'node:fs'
import { join, relative } from 'node:path'
import { defineComponent, h, nextTick, ref } from 'vue'
import { mount, type VueWrapper } from '@vue/test-utils'
import { messages, ROOM, type MessageHandler } from './messages'
import MessageArea from './MessageArea.vue'

const handlers: MessageHandler[] = []
const mounted: VueWrapper[] = []

// Passing messages close on the UI kit's timer: on the test's time only.
beforeEach(() => {
  vi.useFakeTimers()
})
afterEach(async () => {
  for (const w of mounted.splice(0)) w.unmount()
  for (const handler of handlers.splice(0)) handler.close()
  await settled()
  expect(document.querySelectorAll('.el-message')).toHaveLength(0)
  vi.useRealTimers()
  document.body.innerHTML = ''
})

/** A passing message ("p…"), or a kept one ("k…": it stays until closed). */
function show(text: string, kept = text.startsWith('k')): MessageHandler {
  const handler = kept ? messages.error({ message: text, duration: 0, showClose: true }) : messages.success(text)
  handlers.push(handler)
  return handler
}

/** Until no message is on its way in or out. */
async function settled(): Promise<void> {
  await nextTick()
  await vi.waitFor(() => expect(document.querySelector('[class*="el-message-fade-"]')).toBeNull())
}

/** The texts of the messages under `root`, in their order, as they end up. */
async function shown(root: ParentNode = document): Promise<string[]> {
  await settled()
  return [...root.querySelectorAll('.el-message')].map((e) => {
    const count = e.querySelector('.el-message__badge')?.textContent?.trim()
    const text = e.querySelector('.el-message__content')?.textContent?.trim() ?? ''
    return count ? `${text} ×${count}` : text
  })
}

describe('how many messages show', () => {
  it.each([
    { open: ['p1', 'p2', 'p3'], next: 'p4', after: ['p2', 'p3', 'p4'] },
    { open: ['p1', 'p2', 'p3'], next: 'k4', after: ['p2', 'p3', 'k4'] },
    { open: ['k1', 'p2', 'k3'], next: 'p4', after: ['k1', 'k3', 'p4'] },
    { open: ['p1', 'k2', 'p3'], next: 'k4', after: ['k2', 'p3', 'k4'] },
    // Only kept ones open: none gives way, and the new one shows too.
    { open: ['k1', 'k2', 'k3'], next: 'p4', after: ['k1', 'k2', 'k3', 'p4'] },
    { open: ['k1', 'k2', 'k3', 'p4'], next: 'k5', after: ['k1', 'k2', 'k3', 'k5'] },
    { open: ['k1', 'k2', 'k3', 'k4'], next: 'k5', after: ['k1', 'k2', 'k3', 'k4', 'k5'] },
    // Below the limit nothing gives way.
    { open: ['p1', 'p2'], next: 'p3', after: ['p1', 'p2', 'p3'] },
  ])('$open, then $next: $after', async ({ open, next, after }) => {
    expect(ROOM).toBe(3)
    for (const text of open) show(text)
    expect(await shown()).toEqual(open)
    show(next)
    expect(await shown()).toEqual(after)
  })

  it('a message of the text of an open one counts on it and takes no room', async () => {
    show('k1')
    show('p2')
    show('p3')
    show('p2')
    show('k1')
    expect(await shown()).toEqual(['k1 ×2', 'p2 ×2', 'p3'])
  })

  it('a kept message stays kept when a passing one of its text joins it, and joins no passing one', async () => {
    show('k1')
    show('k1', false)
    show('p2')
    show('p2', true)
    expect(await shown()).toEqual(['k1 ×2', 'p2'])
    vi.advanceTimersByTime(10_000)
    expect(await shown()).toEqual(['k1 ×2', 'p2'])
  })

  it('a message closed by its user (or its caller) frees its room and says so to its caller', async () => {
    const closed = vi.fn()
    handlers.push(messages.warning({ message: 'k1', duration: 0, showClose: true, onClose: closed }))
    show('p2')
    show('p3')
    ;(document.querySelector('.el-message__closeBtn') as HTMLElement).click()
    expect(await shown()).toEqual(['p2', 'p3'])
    expect(closed).toHaveBeenCalledTimes(1)
    show('p4')
    expect(await shown()).toEqual(['p2', 'p3', 'p4'])
  })
})

describe('where messages show', () => {
  /** A layout with the window's area and, while `view` is true, a view's own. */
  function layout() {
    const view = ref(true)
    const w = mount(
      defineComponent({
        setup: () => () =>
          h('div', [
            h(MessageArea, { window: true, class: 'in-window' }),
            view.value ? h('div', { class: 'view' }, [h(MessageArea, { class: 'in-view' })]) : h('div', { class: 'search' }),
          ]),
      }),
      { attachTo: document.body },
    )
    mounted.push(w)
    return { view, area: (name: string) => document.querySelector(`.${name}`) as HTMLElement }
  }

  it("in the view's own area while it is shown, else in the window's; the newest on top", async () => {
    show('k1')
    const { view, area } = layout()
    show('p2')
    expect(await shown(area('in-view'))).toEqual(['p2', 'k1'])
    expect(await shown(area('in-window'))).toEqual([])
    // Only the area in use takes its room, and keeps it empty or full.
    const rooms = () => ['in-window', 'in-view'].filter((n) => area(n)?.classList.contains('is-shown'))
    expect(rooms()).toEqual(['in-view'])

    view.value = false
    await nextTick()
    expect(rooms()).toEqual(['in-window'])
    show('k3')
    expect(await shown(area('in-window'))).toEqual(['k3', 'p2', 'k1'])

    view.value = true
    await nextTick()
    expect(await shown(area('in-view'))).toEqual(['k3', 'p2', 'k1'])
    expect(rooms()).toEqual(['in-view'])
    // The area is part of the layout: the UI kit's messages lie in it, not
    // over the page.
    expect(area('in-view').classList.contains('message-area')).toBe(true)
  })

  it('without any area, on the window as the UI kit places them; into an area once one comes', async () => {
    show('k1')
    expect(await shown(document.body)).toEqual(['k1'])
    expect(document.querySelector('.el-message')?.parentElement).toBe(document.body)
    const { area } = layout()
    expect(await shown(area('in-view'))).toEqual(['k1'])
  })
})

describe('one host', () => {
  function sources(dir: string): string[] {
    return readdirSync(dir).flatMap((name) => {
      const path = join(dir, name)
      if (statSync(path).isDirectory()) return sources(path)
      return /\.(ts|vue)$/.test(name) && !/\.test\.ts$/.test(name) ? [path] : []
    })
  }

  it("no page module shows the UI kit's messages itself", () => {
    const src = join(process.cwd(), 'src')
    const files = sources(src).filter((f) => !relative(src, f).startsWith(join('components', 'message')))
    expect(files.length).toBeGreaterThan(50)
    const own = files.filter((f) => /\bElMessage\b(?!Box)/.test(readFileSync(f, 'utf8'))).map((f) => relative(src, f))
    expect(own).toEqual([])
  })
})
