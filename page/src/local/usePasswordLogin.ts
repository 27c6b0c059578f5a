// The password form of the login page and the login dialog.
import { ref } from 'vue'
import { messages } from '@/components/message/messages'
import { checkDevicePassword } from '@/device'
import { translate } from '@/i18n/useT'
import { logger } from '@/utils/logger'
import { login } from './login'

export function usePasswordLogin(onAccepted: (password: string) => void) {
  const password = ref('')
  const busy = ref(false)

  async function submit(): Promise<void> {
    if (busy.value) return
    if (password.value === '') {
      messages.error(translate('message.login.pawdNull'))
      return
    }
    // A password a frame cannot carry is refused here, before anything is sent.
    const refused = checkDevicePassword(password.value)
    if (refused) {
      messages.error(translate(refused))
      return
    }
    busy.value = true
    try {
      const res = await login({ password: password.value })
      logger.info('login res: ', { code: res.code, message: res.message })
      if (res.code === 0) onAccepted(password.value)
      else messages.error(translate('message.login.failed'))
    } catch (e) {
      logger.error('onLogin error: ', e)
      messages.error(translate('message.login.failed'))
    } finally {
      busy.value = false
    }
  }

  return { password, busy, submit }
}
