// Where the page's messages show (see messages.ts): the message areas of the
// views and windows (MessageArea.vue) as they come and go. Apart from the
// messages themselves, so that a layout holds an area without loading the UI
// kit's messages.

interface Area {
  el: HTMLElement
  window: boolean
}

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

/**
 * Moves every message on screen into the current area, the newest first (or,
 * without an area, to the window's body, where the UI kit places them on its
 * own).
 */
function gather(leaving?: HTMLElement): void {
  if (typeof document === 'undefined') return
  const target = messageArea()
  const holders = [document.body, ...areas.map((a) => a.el), ...(leaving ? [leaving] : [])]
  const shown = holders.flatMap((h) => [...h.children].filter((c) => c.classList.contains('el-message')))
  shown.sort((a, b) => (messageNumber(a) - messageNumber(b)) * (target ? -1 : 1))
  for (const el of shown) (target ?? document.body).appendChild(el)
  if (target) target.scrollTop = 0
}

/**
 * Puts the message the UI kit has just added to an area (at its end) first:
 * in an area the newest message shows on top, nearest the action it answers,
 * and in view when the area is full (the older ones are a scroll away).
 */
export function putFirst(area: HTMLElement): void {
  const added = area.lastElementChild
  if (added && added !== area.firstElementChild) area.insertBefore(added, area.firstElementChild)
  // Also when the user had scrolled down to older ones.
  area.scrollTop = 0
}

/**
 * Makes `el` a place for messages: the view's own (`window` false), or the
 * window's, used while the view on screen has none. Gives the function that
 * takes it away again (its messages move to the area that follows).
 */
export function addMessageArea(el: HTMLElement, { window = false }: { window?: boolean } = {}): () => void {
  const area: Area = { el, window }
  areas.push(area)
  showCurrent()
  gather()
  return () => {
    const i = areas.indexOf(area)
    if (i < 0) return
    areas.splice(i, 1)
    el.classList.remove('is-shown')
    showCurrent()
    gather(el)
  }
}
