// Element Plus's message box and messages, loaded when first shown.
import { h } from 'vue'
import type { ElMessageBox } from 'element-plus'
import { tieToLink } from './linkTies'

const kit = () => import('./feedbackKit')

type ConfirmArgs = Parameters<typeof ElMessageBox.confirm>

/** The message box's confirmation: resolves when confirmed, rejects when dismissed. */
export async function confirmBox(...args: ConfirmArgs): ReturnType<typeof ElMessageBox.confirm> {
  return (await kit()).ElMessageBox.confirm(...args)
}

/**
 * A confirmation asked of the present device link: as confirmBox, and
 * dismissed (it rejects) when a new link comes before it is answered.
 */
export async function confirmOnLink(message: string, title: string, options: ConfirmArgs[2] = {}): ReturnType<typeof ElMessageBox.confirm> {
  let dismiss: (() => void) | null = null
  let ended = false
  const untie = tieToLink(() => {
    ended = true
    dismiss?.()
  })
  try {
    const { ElMessageBox } = await kit()
    if (ended) throw new Error('not asked: the link it was for has gone')
    // Given as a view, the message hands over this box's own close.
    return await ElMessageBox.confirm(
      ({ close }) => {
        dismiss = close
        return h('p', message)
      },
      title,
      options,
    )
  } finally {
    untie()
  }
}

/** A short message, in the view's place for messages. */
export async function showMessage(type: 'success' | 'warning' | 'error', text: string): Promise<void> {
  ;(await kit()).messages[type](text)
}
