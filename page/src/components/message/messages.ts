// The page's short messages. Every part of the page shows them through here
// and nowhere else, so two rules hold for all of them:
//
// - Where: in the message area of the view on screen (MessageArea.vue: under
//   its top bar, in the column of its content, which it pushes down), the
//   newest on top, never floating over the menu, the top bar or the fields a
//   message names. A view that shows no area of its own uses its window's
//   (under the title bar).
// - How many: none is dropped. While ROOM messages are open, a new one makes
//   room by closing the oldest passing one (one that closes by itself); a
//   kept one (duration 0: it stays until the user closes it) never gives way,
//   nor does the new one, so with only kept ones open the new one shows too.
//   A message of the same text as an open one adds to its count.
import { ElMessage, type MessageHandler, type MessageOptions } from 'element-plus'
import { messageArea, putFirst } from './areas'

export type { MessageHandler }

type Kind = 'success' | 'info' | 'warning' | 'error'
/** A text, or the UI kit's options of a message (where it shows is not the caller's to choose). */
export type MessageParams = string | Omit<MessageOptions, 'appendTo' | 'grouping' | 'placement'>

/** How many messages are open before a passing one gives way to a new one. */
export const ROOM = 3

interface Open {
  text: unknown
  kept: boolean
  handler: MessageHandler
}

/** The open messages, oldest first. */
const open: Open[] = []

function forget(entry: Open): void {
  const i = open.indexOf(entry)
  if (i >= 0) open.splice(i, 1)
}

function closeEntry(entry: Open): void {
  forget(entry)
  entry.handler.close()
}

function show(params: MessageParams, type?: Kind): MessageHandler {
  const options: MessageOptions = typeof params === 'string' ? { message: params } : { ...params }
  if (type) options.type = type
  const kept = options.duration === 0
  const area = messageArea()
  const same = open.find((e) => e.text === options.message)
  if (same && (same.kept || !kept)) {
    // Counted on the open one: a passing one's time starts again, a kept one
    // stays kept.
    return ElMessage({ ...options, grouping: true, appendTo: area ?? undefined })
  }
  // A kept message does not join a passing one of its text: that one would
  // take it away when it closes.
  if (same) closeEntry(same)
  while (open.length >= ROOM) {
    const passing = open.find((e) => !e.kept)
    if (!passing) break
    closeEntry(passing)
  }
  const entry: Open = { text: options.message, kept, handler: { close: () => undefined } }
  const onClose = options.onClose
  let told = false
  entry.handler = ElMessage({
    ...options,
    grouping: false,
    appendTo: area ?? undefined,
    // The UI kit may say it more than once (as it starts to fade and after).
    onClose: () => {
      forget(entry)
      if (told) return
      told = true
      onClose?.()
    },
  })
  if (area) putFirst(area)
  open.push(entry)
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
