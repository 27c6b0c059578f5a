// Where the page's messages show (see messages.ts): the message areas of the
// views and windows (MessageArea.vue) as they come and go. Apart from the
// messages themselves, so that a layout holds an area without loading the UI
// kit's messages.
//
// In an area, messages come and go above one another, so one may take the
// place of another under the pointer. Two rules keep a hand on what it aims
// at:
// - A reader who scrolled the area keeps their place: a message added or
//   removed above what they read shifts the scroll by as much, and what they
//   read stays where it was. At the top, the newest shows on top.
// - A message that has just appeared at its place, or moved there because
//   another came or went, lets a pointer through for a short while
//   (`data-settling`, no pointer events): a press aimed at the message that
//   was there a moment ago does nothing, instead of closing the one that
//   took its place unread.

interface Area {
  el: HTMLElement
  window: boolean
  stop: () => void
}

/**
 * How long a message that appeared or moved under the pointer ignores it.
 * A hand notices a change under it after about a quarter of a second and
 * needs about as long again to hold back a press it had already begun; the
 * rest is room for a slower hand. A deliberate press on the new message
 * that comes sooner does nothing and can be made again.
 */
export const SETTLE_MS = 700

/** The message areas mounted, in the order they came. */
const areas: Area[] = []

/** The area of the view on screen: the newest of a view, else the window's, else none. */
export function messageArea(): HTMLElement | null {
  const views = areas.filter((a) => !a.window)
  return (views.at(-1) ?? areas.at(-1))?.el ?? null
}

/**
 * Gives the area of the view on screen its room (the class `is-shown`) and
 * takes it from the others: an area keeps the same room, empty or full, for
 * as long as it is the one in use, so nothing below it moves as messages
 * come and go.
 */
function showCurrent(): void {
  const current = messageArea()
  for (const a of areas) a.el.classList.toggle('is-shown', a.el === current)
}

function messageNumber(el: Element): number {
  return Number(/(\d+)$/.exec(el.id)?.[1] ?? 0)
}

function messagesIn(holder: Element): HTMLElement[] {
  return [...holder.children].filter((c): c is HTMLElement => c instanceof HTMLElement && c.classList.contains('el-message'))
}

/** The area messages were last gathered in. */
let gatheredIn: HTMLElement | null = null

/**
 * Moves every message on screen into the current area, the newest first (or,
 * without an area, to the window's body, where the UI kit places them on its
 * own). An area that takes them over shows them from the top.
 */
function gather(leaving?: HTMLElement): void {
  if (typeof document === 'undefined') return
  const target = messageArea()
  const holders = [document.body, ...areas.map((a) => a.el), ...(leaving ? [leaving] : [])]
  const shown = holders.flatMap(messagesIn)
  shown.sort((a, b) => (messageNumber(a) - messageNumber(b)) * (target ? -1 : 1))
  for (const el of shown) (target ?? document.body).appendChild(el)
  if (target && target !== gatheredIn) target.scrollTop = 0
  gatheredIn = target
}

/**
 * Puts a message the UI kit has just added to an area first: in an area the
 * newest message shows on top, nearest the action it answers (in view unless
 * the reader scrolled down to older ones).
 */
export function putFirst(area: HTMLElement, added: HTMLElement): void {
  if (added !== area.firstElementChild) area.insertBefore(added, area.firstElementChild)
}

const settling = new WeakMap<HTMLElement, ReturnType<typeof setTimeout>>()

/** Lets the pointer through `el` for the next SETTLE_MS. */
function settle(el: HTMLElement): void {
  clearTimeout(settling.get(el))
  el.dataset.settling = ''
  settling.set(
    el,
    setTimeout(() => {
      settling.delete(el)
      delete el.dataset.settling
    }, SETTLE_MS),
  )
}

interface Place {
  /** From the top of the area's content (scrolling does not change it). */
  top: number
  left: number
  width: number
  height: number
}

/**
 * Watches the places of the messages in `area`: keeps a reader's scroll
 * position when messages come or go above what they read, and settles every
 * message that appeared or moved on screen. Gives the function that stops.
 */
function keepPlaces(area: HTMLElement): () => void {
  let places = new Map<HTMLElement, Place>()
  let scrolled = area.scrollTop

  const measure = (): Map<HTMLElement, Place> => {
    const box = area.getBoundingClientRect()
    const out = new Map<HTMLElement, Place>()
    for (const el of messagesIn(area)) {
      const r = el.getBoundingClientRect()
      // Not laid out (on its way in or out).
      if (r.width === 0 && r.height === 0) continue
      out.set(el, { top: r.top - box.top + area.scrollTop, left: r.left - box.left, width: r.width, height: r.height })
    }
    return out
  }

  // Messages that wrap anew.
  const sizes = typeof ResizeObserver === 'undefined' ? null : new ResizeObserver(() => relayout())
  const sized = new Set<HTMLElement>()

  const relayout = (): void => {
    let now = measure()
    for (const el of messagesIn(area)) {
      if (!sized.has(el)) sizes?.observe(el)
      sized.add(el)
    }
    for (const el of sized) {
      if (el.parentElement === area) continue
      sized.delete(el)
      sizes?.unobserve(el)
    }
    // The first message the reader had at least partly in view, still here.
    if (scrolled >= 1) {
      const anchor = [...places].find(([el, p]) => now.has(el) && p.top + p.height > scrolled)
      if (anchor) {
        const [el, p] = anchor
        const shift = (now.get(el)?.top ?? p.top) - p.top
        if (shift !== 0) {
          area.scrollTop = Math.max(0, scrolled + shift)
          now = measure()
        }
      }
    }
    // Not past the end of what is left (the engine may keep a scroll
    // position the content no longer reaches, showing an empty area).
    const end = Math.max(0, area.scrollHeight - area.clientHeight)
    if (area.scrollTop > end) area.scrollTop = end
    const top = area.scrollTop
    const near = (a: number, b: number): boolean => Math.abs(a - b) < 1
    for (const [el, p] of now) {
      const q = places.get(el)
      const still = q && near(q.top - scrolled, p.top - top) && near(q.left, p.left) && near(q.width, p.width) && near(q.height, p.height)
      if (!still) settle(el)
    }
    places = now
    scrolled = top
  }

  // The reader's own scrolling moves nothing they did not see move.
  const onScroll = (): void => {
    scrolled = area.scrollTop
  }
  area.addEventListener('scroll', onScroll, { passive: true })
  const mutations = new MutationObserver(relayout)
  // Messages added, moved, removed, shown or hidden (the UI kit's style and
  // classes as it opens and closes one), and the area given its room.
  mutations.observe(area, { childList: true, subtree: true, attributes: true, attributeFilter: ['style', 'class'] })
  relayout()
  return () => {
    area.removeEventListener('scroll', onScroll)
    mutations.disconnect()
    sizes?.disconnect()
  }
}

/**
 * Makes `el` a place for messages: the view's own (`window` false), or the
 * window's, used while the view on screen has none. Gives the function that
 * takes it away again (its messages move to the area that follows).
 */
export function addMessageArea(el: HTMLElement, { window = false }: { window?: boolean } = {}): () => void {
  const area: Area = { el, window, stop: keepPlaces(el) }
  areas.push(area)
  showCurrent()
  gather()
  return () => {
    const i = areas.indexOf(area)
    if (i < 0) return
    areas.splice(i, 1)
    area.stop()
    el.classList.remove('is-shown')
    showCurrent()
    gather(el)
  }
}
