import { computed } from 'vue'
import { storeToRefs } from 'pinia'
import { showMessage } from '@/components/dialog/feedback'
import { shellOpen } from '@/bridge/shell'
import { DEFAULT_PLATFORM_URL } from '@/services/config'
import { safeLink, safeLogo, useCustomizedVersionStore } from '@/store/customizedVersion'
import { logger } from '@/utils/logger'
import { translate } from '@/i18n/useT'
import { copyText } from '@/components/statusBar/copyText'
import { protocol } from '@/device'

/** Links of the current model definition, as the protocol registry holds it. */
export const modelLinks = computed<{ sms?: string; product?: string }>(() => {
  const url = (protocol.data as { url?: { sms?: unknown; product?: unknown } }).url
  return {
    sms: typeof url?.sms === 'string' ? url.sms : '',
    product: typeof url?.product === 'string' ? url.product : '',
  }
})

export function useBranding() {
  const { customizedVersion } = storeToRefs(useCustomizedVersionStore())
  const logo = computed(() => safeLogo(customizedVersion.value.logo?.data))
  const fotaAddress = computed(() => customizedVersion.value.fotaUrl?.url || DEFAULT_PLATFORM_URL)
  return { customizedVersion, logo, fotaAddress }
}

/** Opens an http(s) address with the system's handler; other addresses are refused. */
export async function openAddress(url: string, t: (k: string) => string = translate): Promise<void> {
  const safe = safeLink(url)
  if (!safe) {
    logger.warn('Refused to open address that is not http or https:', url)
    return
  }
  try {
    await shellOpen(safe)
    await showMessage('success', t('info.openSuccess'))
  } catch (e) {
    logger.error('open address error:', e)
  }
}

export async function copyAddress(url: string, t: (k: string) => string = translate): Promise<void> {
  try {
    await copyText(url)
    await showMessage('success', t('info.copySuccess'))
  } catch (e) {
    logger.error('copy address error:', e)
  }
}
