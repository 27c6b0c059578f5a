// The updater's result notices: their dialog view and their opener.
import { registerDialogs } from '@/components/dialog/useDialogComponents'
import { makeOpener } from '@/components/dialog/openResultTip'

registerDialogs({
  UpdaterResultAlert: () => import('./UpdaterResultAlert.vue'),
})

/** A result tip of the updater, 408 pixels wide unless given. */
export const openUpdaterResultTip = makeOpener('UpdaterResultAlert', new Map(), (_type, options) => options.width ?? 408)
