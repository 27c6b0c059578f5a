// Element Plus's message box and messages, loaded when first shown.
import type { ElMessageBox } from 'element-plus'

const kit = () => import('./feedbackKit')

/** The message box's confirmation: resolves when confirmed, rejects when dismissed. */
export async function confirmBox(...args: Parameters<typeof ElMessageBox.confirm>): ReturnType<typeof ElMessageBox.confirm> {
  return (await kit()).ElMessageBox.confirm(...args)
}

/** A short message at the top of the window. */
export async function showMessage(type: 'success' | 'warning' | 'error', text: string): Promise<void> {
  ;(await kit()).ElMessage[type](text)
}
