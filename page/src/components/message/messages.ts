// The page's short messages. Every part of the page shows them through here
// and nowhere else, so these rules hold for all of them:
//
// - Where: in the message area of the view on screen (MessageArea.vue: under
//   its top bar, in the column of its content, which it pushes down), the
//   newest on top, never floating over the menu, the top bar or the fields a
//   message names. A view that shows no area of its own uses its window's
//   (under the title bar). The area holds every message open, older ones a
//   scroll away (areas.ts keeps a reader's place and guards a hand).
// - How long: none is dropped, and none closes because others came. A kept
//   message (duration 0) stays until the user (or its caller) closes it; a
//   passing one closes by itself once it has been readable for its duration:
//   its time runs only while it is in view in its area (not pushed out of
//   view by newer ones, not scrolled away) and not under the pointer, and
//   waits otherwise. The UI kit's own timer is not used: it runs whether the
//   message can be seen or not.
// - Same text: a message of the text of an open one adds to its count (a
//   passing one's time starts again).
// - Other words: a message whose cause changed in part (a list of values to
//   mend, one of them mended) is said again where it stands (`say`), rather
//   than closed and shown anew on top: nothing in the area moves but what its
//   new length moves.
import { createTextVNode, shallowRef } from 'vue'
import { ElMessage, type MessageHandler as KitHandler, type MessageOptions } from 'element-plus'
import { messageArea, putFirst } from './areas'

/** A message shown: `close()` takes it away, `say(text)` puts another text in the place of its own. */
export interface MessageHandler extends KitHandler {
  say(text: string): void
}

type Kind = 'success' | 'info' | 'warning' | 'error'
/** A text, or the UI kit's options of a message (where it shows is not the caller's to choose). */
export type MessageParams = string | Omit<MessageOptions, 'appendTo' | 'grouping' | 'placement'>

/** How long a passing message is readable before it closes, unless its caller says otherwise (the UI kit's). */
export const DURATION = 3000

interface Open {
  text: unknown
  /** What the UI kit shows of it: its `message`, the same for a message of its text to count on. */
  content: MessageOptions['message']
  kept: boolean
  /** Closes it (the UI kit's own, behind). */
  handler: MessageHandler
  el: HTMLElement | null
  /** Its readable time, and what is left of it. */
  duration: number
  left: number
  /** When its time began to run, or null while it waits. */
  since: number | null
  timer: ReturnType<typeof setTimeout> | undefined
  inView: boolean
  hovered: boolean
}

/** The open messages, oldest first. */
const open: Open[] = []

const now = (): number => performance.now()

/** Runs a passing message's time while it can be read, and stops it otherwise. */
function count(entry: Open): void {
  const runs = !entry.kept && entry.inView && !entry.hovered && open.includes(entry)
  if (runs && entry.since === null) {
    entry.since = now()
    entry.timer = setTimeout(() => entry.handler.close(), Math.max(0, entry.left))
  } else if (!runs && entry.since !== null) {
    entry.left -= now() - entry.since
    entry.since = null
    clearTimeout(entry.timer)
  }
}

function restart(entry: Open): void {
  clearTimeout(entry.timer)
  entry.since = null
  entry.left = entry.duration
  count(entry)
}

// Whether a message is in view: at least half of it shows, or, for one
// taller than half its area, half the area's height of it. An area clips
// what is scrolled out of it, which the observer takes into account.
const entries = new WeakMap<Element, Open>()
let observer: IntersectionObserver | null = null

function readable(r: IntersectionObserverEntry): boolean {
  if (!r.isIntersecting) return false
  const area = r.target.parentElement
  const room = area?.classList.contains('message-area') ? area.clientHeight : (r.rootBounds?.height ?? window.innerHeight)
  return r.intersectionRect.height >= Math.min(r.boundingClientRect.height, room) / 2 - 0.5
}

function watch(entry: Open): void {
  const el = entry.el
  if (!el) return
  entries.set(el, entry)
  el.addEventListener('mouseenter', () => {
    entry.hovered = true
    count(entry)
  })
  el.addEventListener('mouseleave', () => {
    entry.hovered = false
    count(entry)
  })
  if (typeof IntersectionObserver === 'undefined') {
    entry.inView = true
    return
  }
  observer ??= new IntersectionObserver(
    (records) => {
      for (const r of records) {
        const e = entries.get(r.target)
        if (!e) continue
        e.inView = readable(r)
        count(e)
      }
    },
    { threshold: Array.from({ length: 21 }, (_, i) => i / 20) },
  )
  observer.observe(el)
}

function forget(entry: Open): void {
  const i = open.indexOf(entry)
  if (i >= 0) open.splice(i, 1)
  clearTimeout(entry.timer)
  entry.since = null
  if (entry.el) {
    observer?.unobserve(entry.el)
    entries.delete(entry.el)
  }
}

function show(params: MessageParams, type?: Kind): MessageHandler {
  const options: MessageOptions = typeof params === 'string' ? { message: params } : { ...params }
  if (type) options.type = type
  const duration = options.duration ?? DURATION
  const kept = duration === 0
  const area = messageArea()
  const same = open.find((e) => e.text === options.message)
  if (same && (same.kept || !kept)) {
    // Counted on the open one: a passing one's time starts again, a kept one
    // stays kept.
    ElMessage({ ...options, message: same.content, duration: 0, grouping: true, appendTo: area ?? undefined })
    restart(same)
    return same.handler
  }
  // A kept message does not join a passing one of its text: that one would
  // take it away when it closes.
  if (same) same.handler.close()
  // A text is shown through a function of it (the UI kit's message slot), so
  // that it can be said again in place.
  const words = typeof options.message === 'string' ? shallowRef(options.message) : null
  const entry: Open = {
    text: options.message,
    content: words ? () => createTextVNode(words.value) : options.message,
    kept,
    handler: { close: () => undefined, say: () => undefined },
    el: null,
    duration,
    left: duration,
    since: null,
    timer: undefined,
    inView: false,
    hovered: false,
  }
  const onClose = options.onClose
  let told = false
  const holder = area ?? document.body
  const shown = ElMessage({
    ...options,
    message: entry.content,
    // Its time is counted here.
    duration: 0,
    grouping: false,
    appendTo: holder,
    // The UI kit may say it more than once (as it starts to fade and after).
    onClose: () => {
      forget(entry)
      if (told) return
      told = true
      onClose?.()
    },
  })
  // Closed, it is no longer open at once: a message of its text shown next
  // (a save's refusal after the one before) is a new one, not counted on
  // the one on its way out, which would take it along.
  entry.handler = {
    close: () => {
      forget(entry)
      shown.close()
    },
    // (a passing one keeps its time: it tells what it told, in part)
    say: (text) => {
      if (!words || !open.includes(entry)) return
      words.value = text
      entry.text = text
    },
  }
  // The UI kit adds its message at the end of the holder.
  const added = holder.lastElementChild
  entry.el = added instanceof HTMLElement && added.classList.contains('el-message') ? added : null
  if (area && entry.el) putFirst(area, entry.el)
  open.push(entry)
  watch(entry)
  count(entry)
  return entry.handler
}

type Show = (params: MessageParams) => MessageHandler

/** Shows a message: `messages(text or options)`, or `messages.success(...)` and so on. */
export const messages: Show & Record<Kind, Show> = Object.assign((params: MessageParams) => show(params), {
  success: (params: MessageParams) => show(params, 'success'),
  info: (params: MessageParams) => show(params, 'info'),
  warning: (params: MessageParams) => show(params, 'warning'),
  error: (params: MessageParams) => show(params, 'error'),
})
