// The workflow's dialogs on the window's dialog host. Each is opened once per
// page and shown again with new attributes, never opened twice.
import { useGlobalDialog } from '@/components/dialog/useGlobalDialog'
import type { DialogHandle, ShortDialogHandle } from '@/components/dialog/useDialogMap'
import { registerDialogs } from '@/components/dialog/useDialogComponents'
import { tieToLink } from '@/components/dialog/linkTies'

registerDialogs({
  SaveLoading: () => import('./dialogs/SaveLoading.vue'),
  FdiskFomat: () => import('./dialogs/FdiskFomatTip.vue'),
  RestoreTip: () => import('./dialogs/RestoreTip.vue'),
  LoginDialog: () => import('./dialogs/LoginDialog.vue'),
})

type Handle = DialogHandle | ShortDialogHandle

type Attrs = Record<string, unknown>

const held = new Map<string, Handle>()

function exists(handle: Handle): boolean {
  const rec = 'get' in handle ? handle.get() : handle.value
  return !!rec
}

/** Unties of the held dialogs that ask something of the link they showed on. */
const linkTies = new Map<string, () => void>()

function untie(name: string): void {
  linkTies.get(name)?.()
  linkTies.delete(name)
}

/**
 * Shows the named dialog with these attributes: the dialog held for the page
 * gets them (all of them replaced) and shows again; otherwise it is opened.
 * `link`: it asks something of the present device link, and a new link
 * closes it (see linkTies).
 */
export function showDialog(name: string, attrs: Attrs, options: { unique?: boolean; link?: boolean } = {}): void {
  const dialog = useGlobalDialog()
  const current = held.get(name)
  const full = { visible: true, ...attrs }
  untie(name)
  if (current && exists(current)) {
    dialog.update(current.name, 'attrs', full)
  } else {
    const handle = dialog.open(name, { attrs: full }, { unique: options.unique })
    if (handle) held.set(name, handle)
    else held.delete(name)
  }
  if (options.link) linkTies.set(name, tieToLink(() => closeDialog(name)))
}

/** Hides the named dialog; it stays with the host to be shown again. */
export function hideDialog(name: string): void {
  untie(name)
  const current = held.get(name)
  if (current) useGlobalDialog().update(current.name, 'attrs.visible', false)
}

/** Closes the named dialog, removes it from the host and forgets it. */
export function closeDialog(name: string): void {
  untie(name)
  const current = held.get(name)
  held.delete(name)
  if (current) current.close()
}

export function dialogAttrs(name: string): Attrs | undefined {
  const current = held.get(name)
  if (!current) return undefined
  const rec = 'get' in current ? current.get() : current.value
  return rec?.attrs
}

/** Forgets every held dialog (tests). */
export function resetDialogs(): void {
  for (const name of [...linkTies.keys()]) untie(name)
  held.clear()
}

// These dialogs must be answered by their own buttons: neither a click
// outside, nor a close mark, nor Escape puts them away.
export const FRAME = { class: 'base-dialog', showClose: false, closeOnClickModal: false, closeOnPressEscape: false }

/** The save's progress, asked of the present link. */
export function openSaveLoading(attrs: Attrs): void {
  showDialog('SaveLoading', { ...FRAME, width: 294, type: 1, progress: 0, resType: 1, message: '', ...attrs }, { link: true })
}

/**
 * Resolves once what a dialog shows now has been on screen: a bar's last
 * value is seen before the dialog gives way to the result.
 */
export function afterPaint(ms = 250): Promise<void> {
  return new Promise((resolve) => setTimeout(resolve, ms))
}

export function closeSaveLoading(): void {
  closeDialog('SaveLoading')
}

/** The factory-reset confirmation, asked of the present link. */
export function openRestoreTip(attrs: Attrs): void {
  showDialog('RestoreTip', { ...FRAME, width: 425, ...attrs }, { link: true })
}

export function openLoginDialog(): void {
  showDialog('LoginDialog', { ...FRAME, width: 319 }, { unique: true })
}

export function hideLoginDialog(): void {
  hideDialog('LoginDialog')
}

/** Shows that the device found is of a model this page does not know. */
export function openNotSupported(message: string, title: string, confirmButtonText: string): void {
  showDialog('BaseAlert', {
    showClose: false,
    closeOnClickModal: false,
    closeOnPressEscape: false,
    width: '294px',
    center: true,
    type: 'error',
    buttonSize: 'small',
    message,
    title,
    confirmButtonText,
  })
}

export function closeNotSupported(): void {
  closeDialog('BaseAlert')
}
