import { computed, shallowRef } from 'vue'
import { storeToRefs } from 'pinia'
import { ElMessage } from 'element-plus'
import { shellOpen } from '@/bridge/shell'
import { DEFAULT_PLATFORM_URL } from '@/services/config'
import { safeLink, safeLogo, useCustomizedVersionStore } from '@/store/customizedVersion'
import { logger } from '@/utils/logger'
import { translate } from '@/i18n/useT'
import { copyText } from '@/components/errorLog/copyText'

/**
 * Links of the current model definition (`url` of the protocol registry's
 * data). The protocol registry sets this when the model changes.
 */
export const modelLinks = shallowRef<{ sms?: string; product?: string }>({})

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
    ElMessage.success(t('info.openSuccess'))
  } catch (e) {
    logger.error('open address error:', e)
  }
}

export async function copyAddress(url: string, t: (k: string) => string = translate): Promise<void> {
  try {
    await copyText(url)
    ElMessage.success(t('info.copySuccess'))
  } catch (e) {
    logger.error('copy address error:', e)
  }
}
