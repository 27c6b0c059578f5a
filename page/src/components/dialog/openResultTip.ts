import { useGlobalDialog } from './useGlobalDialog'
import type { DialogHandle, DialogRecord, ShortDialogHandle } from './useDialogMap'

export interface ResultTipArgs {
  type?: number
  options?: Record<string, unknown>
  isOpen?: boolean
  unique?: boolean
  events?: DialogRecord['events']
}

type Handle = DialogHandle | ShortDialogHandle

const openerSlots = new Set<Map<number, Handle>>()

/** An opener of a result-tip dialog that reuses three slots (types 1 to 3). */
export function makeOpener(dialogName: string, slots: Map<number, Handle>, widthFor: (type: number, options: Record<string, unknown>) => unknown) {
  openerSlots.add(slots)
  return (args?: ResultTipArgs): void => {
    const { type = 1, options = {}, isOpen = false, unique, events = {} } = args ?? { unique: true }
    const slot = type === 1 || type === 2 || type === 3 ? type : 1
    const dialog = useGlobalDialog()
    const current = slots.get(slot)
    // An outcome (`outcome: true`) closes only by its own button.
    const base = {
      class: 'base-dialog',
      width: widthFor(type, options),
      showClose: false,
      closeOnClickModal: false,
      closeOnPressEscape: options.outcome !== true,
    }
    if (current && !isOpen) {
      dialog.update(current.name, 'attrs', { visible: true, ...base, ...options })
      return
    }
    let handle: Handle | undefined
    const closed = () => {
      if (!handle) return
      const rec = 'get' in handle ? handle.get() : handle.value
      const attrs = rec?.attrs ?? {}
      if (attrs.closeType === 'confirm') attrs.confirmCallback?.()
      else attrs.cancelCallback?.()
      dialog.update(handle.name, 'attrs.closeType', null)
      dialog.update(handle.name, 'attrs.visible', false)
    }
    handle = dialog.open(dialogName, { attrs: { ...base, visible: true, ...options }, events: { ...events, closed } }, { unique })
    if (handle && (type === 1 || type === 2 || type === 3)) slots.set(type, handle)
  }
}

const resultTipSlots = new Map<number, Handle>()

/** Shows a result tip in one of three reusable slots. */
export const openResultTip = makeOpener('BaseResultTip', resultTipSlots, (type) => (type === 3 ? 350 : 294))

function attrsOf(handle: Handle): Record<string, any> | undefined {
  return ('get' in handle ? handle.get() : handle.value)?.attrs
}

/** Hides the result tips of the three slots (they stay to be shown again). */
export function hideResultTips(): void {
  const dialog = useGlobalDialog()
  for (const handle of resultTipSlots.values()) dialog.update(handle.name, 'attrs.visible', false)
}

/**
 * A new link to the same device: a tip that told of an operation's outcome
 * (its options carry `outcome: true`) stays until the user closes it, with
 * `caption` (a text key) shown above it to say it is about the link before;
 * any other tip (e.g. that the link was lost when an action was asked for)
 * is hidden.
 */
export function keepOutcomeTips(caption: string): void {
  const dialog = useGlobalDialog()
  for (const handle of resultTipSlots.values()) {
    const attrs = attrsOf(handle)
    if (!attrs?.visible) continue
    if (attrs.outcome === true) dialog.update(handle.name, 'attrs.caption', caption)
    else dialog.update(handle.name, 'attrs.visible', false)
  }
}

/** Forgets the slots (tests). */
export function resetResultTipSlots(): void {
  for (const slots of openerSlots) slots.clear()
}
