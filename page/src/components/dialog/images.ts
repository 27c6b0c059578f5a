import warningImg from '@/assets/images/warning.svg'
import successImg from '@/assets/images/success.svg'
import failureImg from '@/assets/images/failure.svg'
import updateImg from '@/assets/images/update.svg'

/** Shared pictures of the shell's dialogs. */
export const IMAGES = { warning: warningImg, success: successImg, failure: failureImg, update: updateImg }
