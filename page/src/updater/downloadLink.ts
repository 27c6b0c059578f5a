// The manual download address of the latest release, by operating system.
import { platform } from '@/bridge/shell'
import { logger } from '@/utils/logger'

/** Host of the manual downloads; a build setting. */
export const MANUAL_DOWNLOAD_HOST: string =
  (import.meta.env.VITE_VELANTOR_DOWNLOAD_HOST as string | undefined) || 'https://download.quorv.invalid'

export const DOWNLOAD_PATHS = {
  macos: '/view/Velantor_darwin_universal_latest.zip',
  windows: '/view/Velantor_windows_x86_64_latest.zip',
  linux: '/view/Velantor_linux_x86_64_latest.tar.gz',
} as const

/** The address for this system; the Windows one when the platform cannot be read. */
export async function manualDownloadUrl(host = MANUAL_DOWNLOAD_HOST): Promise<string> {
  let name = ''
  try {
    name = await platform()
  } catch (e) {
    logger.error('Failed to get platform info:', e)
  }
  const path = name === 'macos' ? DOWNLOAD_PATHS.macos : name === 'linux' ? DOWNLOAD_PATHS.linux : DOWNLOAD_PATHS.windows
  return host.replace(/\/+$/, '') + path
}
