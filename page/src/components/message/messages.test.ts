// The page's messages with the UI kit's own: how many show (all of them, none
// closing because others came), how long (each passing one for its time in
// view), where (in the message area of the view on screen, else the
// window's), how the area keeps a reader's place and holds back a pointer
// from what has just moved, and that no part of the page shows one past
// these rules.
import { afterEach, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest'
import { readdirSync, readFileSync, statSync } from 'node:fs'
import { join, relative } from 'node:path'
import { defineComponent, h, nextTick, ref } from 'vue'
import { mount, type VueWrapper } from '@vue/test-utils'
import { DURATION, messages, type MessageHandler } from './messages'
import { SETTLE_MS } from './areas'
import MessageArea from './MessageArea.vue'

const handlers: MessageHandler[] = []
const mounted: VueWrapper[] = []

// The page's engine tells whether a message is in view; here the test does.
// An element shows in view once observed, until the test says otherwise.
const hidden = new Set<Element>()
let tellView: (el: Element) => void = () => undefined
beforeAll(() => {
  class Observer {
    constructor(private callback: (records: unknown[]) => void) {
      tellView = (el) => {
        if (!this.watched.has(el)) return
        const shows = !hidden.has(el)
        this.callback([
          { target: el, isIntersecting: shows, intersectionRect: { height: shows ? 30 : 0 }, boundingClientRect: { height: 30 }, rootBounds: { height: 600 } },
        ])
      }
    }
    watched = new Set<Element>()
    observe(el: Element) {
      this.watched.add(el)
      queueMicrotask(() => tellView(el))
    }
    unobserve(el: Element) {
      this.watched.delete(el)
    }
    disconnect() {
      this.watched.clear()
    }
  }
  vi.stubGlobal('IntersectionObserver', Observer)
})

// Passing messages close on the page's time: on the test's time only.
beforeEach(() => {
  vi.useFakeTimers()
})
afterEach(async () => {
  for (const w of mounted.splice(0)) w.unmount()
  for (const handler of handlers.splice(0)) handler.close()
  await settled()
  expect(document.querySelectorAll('.el-message')).toHaveLength(0)
  hidden.clear()
  vi.useRealTimers()
  document.body.innerHTML = ''
})

/** A passing message ("p…"; "l…" a long one, 6 s), or a kept one ("k…": it stays until closed). */
function show(text: string, kept = text.startsWith('k')): MessageHandler {
  const handler = kept
    ? messages.error({ message: text, duration: 0, showClose: true })
    : text.startsWith('l')
      ? messages.warning({ message: text, duration: 6000, showClose: true })
      : messages.success(text)
  handlers.push(handler)
  return handler
}

function element(text: string): HTMLElement {
  const el = [...document.querySelectorAll<HTMLElement>('.el-message')].find((m) => m.querySelector('.el-message__content')?.textContent?.trim() === text)
  if (!el) throw new Error(`no message "${text}"`)
  return el
}

/** Says whether the message of this text is in view. */
async function inView(text: string, shows: boolean): Promise<void> {
  const el = element(text)
  if (shows) hidden.delete(el)
  else hidden.add(el)
  tellView(el)
  await nextTick()
}

/** Until no message is on its way in or out. */
async function settled(): Promise<void> {
  await nextTick()
  await vi.waitFor(() => expect(document.querySelector('[class*="el-message-fade-"]')).toBeNull())
}

/** The texts of the messages under `root`, in their order, but those on their way out. */
async function shown(root: ParentNode = document): Promise<string[]> {
  await nextTick()
  return [...root.querySelectorAll<HTMLElement>('.el-message')]
    .filter((e) => e.style.display !== 'none' && !/-leave-/.test(e.className))
    .map((e) => {
      const count = e.querySelector('.el-message__badge')?.textContent?.trim()
      const text = e.querySelector('.el-message__content')?.textContent?.trim() ?? ''
      return count ? `${text} ×${count}` : text
    })
}

/** Moves the test's time on by `ms`, in steps, letting what it starts run. */
async function pass(ms: number): Promise<void> {
  await vi.advanceTimersByTimeAsync(ms)
  await nextTick()
}

describe('how many messages show, and how long', () => {
  // A burst of messages, 100 ms apart, over the open ones: none closes
  // because others came; each passing one closes its own time after it
  // showed (all in view here), the kept ones stay.
  it.each([
    { open: ['k1', 'k2'], burst: ['p3', 'p4', 'p5'] },
    { open: ['p1', 'p2', 'p3'], burst: ['p4', 'k5', 'l6'] },
    { open: ['k1', 'p2', 'k3'], burst: ['p4', 'p5', 'p6', 'p7', 'p8'] },
    { open: ['k1', 'k2', 'k3', 'k4'], burst: ['k5', 'p6'] },
  ])('$open, then $burst', async ({ open, burst }) => {
    const came = new Map<string, number>()
    let t = 0
    for (const text of [...open, ...burst]) {
      show(text)
      came.set(text, t)
      await pass(100)
      t += 100
    }
    expect(await shown()).toEqual([...open, ...burst])
    const time = (text: string) => (text.startsWith('k') ? Infinity : text.startsWith('l') ? 6000 : DURATION)
    for (; t <= 7000; t += 100) {
      const open = [...came].filter(([text, at]) => t < at + time(text)).map(([text]) => text)
      expect(await shown(), `at ${t} ms`).toEqual(open)
      await pass(100)
    }
  })

  it('a passing message counts its time only while it is in view and not under the pointer', async () => {
    show('p1')
    await pass(1000)
    // Pushed out of view by newer ones, or scrolled away.
    await inView('p1', false)
    await pass(10_000)
    expect(await shown()).toEqual(['p1'])
    await inView('p1', true)
    await pass(1000)
    element('p1').dispatchEvent(new MouseEvent('mouseenter'))
    await pass(10_000)
    expect(await shown()).toEqual(['p1'])
    element('p1').dispatchEvent(new MouseEvent('mouseleave'))
    await pass(DURATION - 2000 - 1)
    expect(await shown()).toEqual(['p1'])
    await pass(1)
    expect(await shown()).toEqual([])
  })

  it('a message of the text of an open one counts on it, and a passing one has its time again', async () => {
    show('k1')
    show('p2')
    show('p3')
    await pass(2000)
    show('p2')
    show('k1')
    expect(await shown()).toEqual(['k1 ×2', 'p2 ×2', 'p3'])
    await pass(DURATION - 2000)
    expect(await shown()).toEqual(['k1 ×2', 'p2 ×2'])
    await pass(2000)
    expect(await shown()).toEqual(['k1 ×2'])
  })

  it('a kept message stays kept when a passing one of its text joins it, and joins no passing one', async () => {
    show('k1')
    show('k1', false)
    show('p2')
    show('p2', true)
    expect(await shown()).toEqual(['k1 ×2', 'p2'])
    await pass(10_000)
    expect(await shown()).toEqual(['k1 ×2', 'p2'])
  })

  it('a message closed by its user (or its caller) says so to its caller, once', async () => {
    const closed = vi.fn()
    handlers.push(messages.warning({ message: 'k1', duration: 0, showClose: true, onClose: closed }))
    show('p2')
    ;(document.querySelector('.el-message__closeBtn') as HTMLElement).click()
    expect(await shown()).toEqual(['p2'])
    expect(closed).toHaveBeenCalledTimes(1)
    show('p3')
    expect(await shown()).toEqual(['p2', 'p3'])
    expect(closed).toHaveBeenCalledTimes(1)
  })

  it('a message closed by its caller and at once shown again (a save refused twice) shows again', async () => {
    for (const text of ['k1', 'p2']) {
      show(text).close()
      show(text)
      await pass(50)
      expect(await shown()).toEqual([text])
      handlers.splice(0).forEach((h) => h.close())
      await settled()
    }
  })
})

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

describe('where messages show', () => {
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

describe('a message said again in other words', () => {
  it('changes where it stands, stays kept, and counts the messages of its new text, not of its old', async () => {
    const { area } = layout()
    const first = show('k1')
    show('p2')
    show('k3')
    const el = element('k1')
    first.say('k1, in part')
    expect(await shown(area('in-view'))).toEqual(['k3', 'p2', 'k1, in part'])
    expect(element('k1, in part')).toBe(el)
    show('k1, in part')
    show('k1')
    expect(await shown(area('in-view'))).toEqual(['k1', 'k3', 'p2', 'k1, in part ×2'])
    await pass(10_000)
    expect(await shown(area('in-view'))).toEqual(['k1', 'k3', 'k1, in part ×2'])
  })
})

describe('a hand in the message area', () => {
  // The engine's layout, as simple as it gets: messages of 30 px, one under
  // the other from the top of their area's content; the area shows 50 px.
  const HEIGHT = 30
  const ROOM = 50
  const laidOut = (area: Element) => [...area.children].filter((c) => c.classList.contains('el-message') && (c as HTMLElement).style.display !== 'none')
  beforeEach(() => {
    const ofArea = (el: HTMLElement, height: number) => (el.classList.contains('message-area') ? height : 0)
    vi.spyOn(HTMLElement.prototype, 'clientHeight', 'get').mockImplementation(function (this: HTMLElement) {
      return ofArea(this, ROOM)
    })
    vi.spyOn(HTMLElement.prototype, 'scrollHeight', 'get').mockImplementation(function (this: HTMLElement) {
      return ofArea(this, Math.max(ROOM, laidOut(this).length * HEIGHT))
    })
    vi.spyOn(HTMLElement.prototype, 'getBoundingClientRect').mockImplementation(function (this: HTMLElement) {
      const box = (top: number, height: number) => ({ x: 0, y: top, top, left: 0, width: 400, height, right: 400, bottom: top + height, toJSON: () => ({}) }) as DOMRect
      const area = this.parentElement
      if (this.classList.contains('el-message') && area?.classList.contains('message-area')) {
        if (this.style.display === 'none') return box(0, 0)
        return box(laidOut(area).indexOf(this) * HEIGHT - area.scrollTop, HEIGHT)
      }
      return box(0, this.classList.contains('message-area') ? ROOM : 0)
    })
  })
  afterEach(() => {
    vi.restoreAllMocks()
  })

  /** Where the message of this text shows, from the top of its area's view. */
  const at = (text: string) => element(text).getBoundingClientRect().top
  const scrollTo = (area: HTMLElement, top: number) => {
    area.scrollTop = top
    area.dispatchEvent(new Event('scroll'))
  }
  const settling = async () => {
    await nextTick()
    return [...document.querySelectorAll<HTMLElement>('.el-message')].filter((m) => m.dataset.settling !== undefined).map((m) => m.textContent?.trim())
  }

  it('a reader scrolled down keeps their place as messages come and go above; at the top, the newest shows', async () => {
    const { area } = layout()
    const inView = area('in-view')
    for (const text of ['k1', 'k2', 'k3', 'k4']) show(text)
    expect(await shown(inView)).toEqual(['k4', 'k3', 'k2', 'k1'])
    // Down to k2 and k1.
    scrollTo(inView, 2 * HEIGHT)
    expect([at('k2'), at('k1')]).toEqual([0, HEIGHT])

    const steps: [string, () => void][] = [
      ['one added on top', () => show('k5')],
      ['one above closed', () => handlers[3].close()],
      ['one added, one closed', () => (show('p6'), handlers[2].close())],
    ]
    for (const [what, step] of steps) {
      step()
      // (A message's way out takes a frame.)
      await pass(50)
      expect([at('k2'), at('k1')], what).toEqual([0, HEIGHT])
    }
    // The one read at the top closed: the one under it stays where it was.
    handlers[1].close()
    await pass(50)
    expect(at('k1')).toBe(HEIGHT)
    // Those above closed too: what is left shows, from the top.
    handlers[4].close()
    handlers[5].close()
    await pass(50)
    expect([inView.scrollTop, at('k1')]).toEqual([0, 0])

    scrollTo(inView, 0)
    show('k7')
    expect((await shown(inView))[0]).toBe('k7')
    expect(at('k7')).toBe(0)
  })

  it('what appeared or moved under the pointer lets it through for a while; what stood still does not', async () => {
    const { area } = layout()
    show('k1')
    expect(await settling()).toEqual(['k1'])
    await pass(SETTLE_MS)
    expect(await settling()).toEqual([])

    // A new one on top moves the one there.
    show('k2')
    expect(await settling()).toEqual(['k2', 'k1'])
    await pass(SETTLE_MS / 2)
    // Moved again: its time starts again.
    show('k3')
    expect(await settling()).toEqual(['k3', 'k2', 'k1'])
    await pass(SETTLE_MS - 1)
    expect(await settling()).toEqual(['k3', 'k2', 'k1'])
    await pass(1)
    expect(await settling()).toEqual([])

    // Scrolled down, nothing the reader sees moves: only the new one settles.
    scrollTo(area('in-view'), HEIGHT)
    show('k4')
    expect(await settling()).toEqual(['k4'])
    await pass(SETTLE_MS)

    // One closed: those under it moved up.
    scrollTo(area('in-view'), 0)
    handlers[3].close()
    // (Its way out takes a frame.)
    await pass(50)
    expect(await settling()).toEqual(['k3', 'k2', 'k1'])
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
