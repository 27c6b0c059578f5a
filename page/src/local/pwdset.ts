// Writing a new password to the device (the parameter store's `pwdset`
// entry). The login password of the session stays as it is.
import { confirmOnLink } from '@/components/dialog/feedback'
import { messages } from '@/components/message/messages'
import { useDeviceDataStore, request } from '@/device'
import { translate } from '@/i18n/useT'
import { logger } from '@/utils/logger'

/** Asks, then sends the new password; a new link before the answer closes the question. */
export async function pwdset(): Promise<void> {
  try {
    await confirmOnLink(translate('message.pwdset.confirm'), translate('common.tips'), {
      confirmButtonText: translate('common.confirm'),
      cancelButtonText: translate('common.cancel'),
      cancelButtonClass: 'dialog-cancel',
      type: 'warning',
      buttonSize: 'small',
    })
  } catch {
    logger.info('pwdset error: ', 'cancel')
    return
  }
  const data = useDeviceDataStore()
  data.setLoading(true)
  data.setSaveResult('pwdset', undefined)
  try {
    // Without a value nothing is sent: an empty item would clear the
    // device's password.
    const entry = data.param.pwdset
    if (!entry || typeof entry !== 'object') throw new Error('no new password to set')
    const res = await request.exchange({ id: 'pwdset', params: entry, timeout: 2000, retries: 1 })
    logger.info('pwdset', { code: res.code })
    messages.success(translate('message.pwdset.success'))
  } catch (e) {
    logger.error('pwdset error: ', e)
    messages.error(translate('message.pwdset.failed'))
  } finally {
    data.setLoading(false)
  }
}
