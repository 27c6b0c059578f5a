// Branding: which logo and platform links the views show. The served record
// and an enciphered local copy are compared once per window.
import { ref, shallowRef } from 'vue'
import { defineStore } from 'pinia'
import { getEncryptedFile, getExePath, saveDataToEncryptedFile } from '@/bridge/commands'
import { dirname, fs, joinPath } from '@/bridge/shell'
import { encodeUtf8 } from '@/utils/codec'
import { logger } from '@/utils/logger'
import { deepFreeze, getErrorMessage, readonlyCopy } from '@/utils/common'
import { DEFAULT_PLATFORM_URL } from '@/services/config'
import { DEFAULT_LOGO } from '@/components/branding/defaultLogo'

export interface CustomizedVersion {
  version: string
  timestamp: number
  urlShow?: { visible?: boolean }
  connectLogo?: { visible?: boolean }
  fotaUrl?: { url?: string; visible?: boolean }
  logo?: { data?: string }
  [key: string]: unknown
}

export const SERVED_FILE = 'customized-version.json'
export const LOCAL_FILE = 'customized-version.dat'
const PREFIX = '[customizedVersion] '

export const DEFAULT_CUSTOMIZED_VERSION: Readonly<CustomizedVersion> = deepFreeze({
  version: 'common',
  timestamp: 0,
  urlShow: { visible: true },
  connectLogo: { visible: false },
  fotaUrl: { visible: true, url: DEFAULT_PLATFORM_URL },
  logo: { data: DEFAULT_LOGO },
})

export function isValidRecord(v: unknown): v is CustomizedVersion {
  return (
    typeof v === 'object' &&
    v !== null &&
    typeof (v as CustomizedVersion).version === 'string' &&
    typeof (v as CustomizedVersion).timestamp === 'number' &&
    Number.isFinite((v as CustomizedVersion).timestamp)
  )
}

// A PNG (base64 of its signature) or an SVG, as base64 data addresses. An
// image element runs no script of an SVG and loads nothing it names.
const LOGO_DATA = /^data:image\/(?:png;base64,(?=iVBORw0KGgo)|svg\+xml;base64,)([A-Za-z0-9+/]*={0,2})$/

/** The logo only as a PNG or SVG data address; anything else counts as no logo. */
export function safeLogo(data: unknown): string {
  if (typeof data !== 'string') return ''
  const m = LOGO_DATA.exec(data)
  return m && m[1].length % 4 === 0 ? data : ''
}

/** Only http and https addresses are opened. */
export function safeLink(url: unknown): string | null {
  if (typeof url !== 'string' || url === '') return null
  try {
    const u = new URL(url)
    return u.protocol === 'http:' || u.protocol === 'https:' ? u.href : null
  } catch {
    return null
  }
}

export async function getLocalCustomizedVersionPath(): Promise<string> {
  const exe = await getExePath()
  return joinPath(dirname(exe), 'resources', LOCAL_FILE)
}

export async function readLocalCustomizedVersion(path: string): Promise<Readonly<CustomizedVersion>> {
  try {
    const bytes = await getEncryptedFile(path)
    const text = new TextDecoder('utf-8').decode(Uint8Array.from(bytes))
    const record = JSON.parse(text)
    if (!isValidRecord(record)) throw new Error('Invalid local decrypted JSON structure.')
    return readonlyCopy(record)
  } catch (e) {
    logger.warn(`${PREFIX}Failed to load or parse local encrypted file (${path}): ${getErrorMessage(e)}`)
    throw e
  }
}

async function fetchServed(): Promise<CustomizedVersion> {
  logger.info(`${PREFIX}Fetching ${SERVED_FILE} from server.`)
  const res = await fetch(`/${SERVED_FILE}`)
  if (!res.ok) throw new Error(`Failed to fetch ${SERVED_FILE} from server: ${res.statusText} (status: ${res.status})`)
  const record = await res.json().catch(() => null)
  if (!isValidRecord(record)) throw new Error('Invalid server JSON structure received.')
  logger.info(`${PREFIX}Successfully fetched server JSON. Version: ${record.version}, Timestamp: ${record.timestamp}`)
  return record
}

export const useCustomizedVersionStore = defineStore('customizedVersion', () => {
  const customizedVersion = shallowRef<Readonly<CustomizedVersion>>(DEFAULT_CUSTOMIZED_VERSION)
  const isLoading = ref(false)
  const error = ref<string | null>(null)

  async function applyCustomizedVersion(record: CustomizedVersion, save: boolean, path: string, reason: string) {
    customizedVersion.value = readonlyCopy(record)
    logger.info(`${PREFIX}Applying config (Version: ${record.version}, Timestamp: ${record.timestamp}). Reason: ${reason}`)
    if (!save) return
    try {
      const dir = dirname(path)
      if (!(await fs.exists(dir))) {
        logger.info(`${PREFIX}Creating directory for save: ${dir}`)
        await fs.mkdir(dir, true)
      }
      await saveDataToEncryptedFile(Array.from(encodeUtf8(JSON.stringify(record))), path)
      logger.info(`${PREFIX}Successfully saved config to local encrypted file: ${path}`)
    } catch (e) {
      logger.warn(`${PREFIX}Failed to save config to ${path}: ${getErrorMessage(e)}`)
    }
  }

  async function loadCustomizedVersion(): Promise<void> {
    isLoading.value = true
    error.value = null
    let applied = false
    let primaryError: string | null = null
    let path = ''
    try {
      logger.info(`${PREFIX}Loading ${SERVED_FILE}.`)
      path = await getLocalCustomizedVersionPath()
      let localExists = false
      try {
        const served = await fetchServed()
        localExists = await fs.exists(path)
        if (!localExists) {
          logger.info(`${PREFIX}Local encrypted file (${path}) does not exist. Using server version and saving locally.`)
          await applyCustomizedVersion(served, true, path, 'Local file not found, using server version')
          applied = true
        } else {
          logger.info(`${PREFIX}Local encrypted file exists. Comparing with server version.`)
          let local: Readonly<CustomizedVersion> | null = null
          try {
            local = await readLocalCustomizedVersion(path)
          } catch (e) {
            logger.warn(
              `${PREFIX}Failed to load or decrypt local file (${path}): ${getErrorMessage(e)}. Will attempt to use server version and overwrite.`,
            )
          }
          if (!local) {
            await applyCustomizedVersion(served, true, path, 'Local file corrupted, using server version')
          } else if (local.version !== served.version) {
            if (served.version !== 'common')
              await applyCustomizedVersion(served, true, path, "Version mismatch, server not 'common', using server")
            else await applyCustomizedVersion(local, false, path, "Version mismatch, server 'common', using local")
          } else if (served.timestamp > local.timestamp) {
            await applyCustomizedVersion(served, true, path, 'Versions match, server newer, using server')
          } else if (local.timestamp > served.timestamp) {
            await applyCustomizedVersion(local, false, path, 'Versions match, local newer, using local')
          } else {
            await applyCustomizedVersion(local, false, path, 'Versions and timestamps match, using local')
          }
          applied = true
        }
      } catch (e) {
        primaryError = getErrorMessage(e)
        logger.warn(`${PREFIX}Error during primary loading attempt: ${primaryError}`)
      }

      if (!applied && primaryError !== null) {
        logger.info(`${PREFIX}Primary loading failed or did not complete. Attempting fallback to local file.`)
        try {
          if (await fs.exists(path)) {
            logger.info(`${PREFIX}Attempting to load local file as fallback: ${path}`)
            const local = await readLocalCustomizedVersion(path)
            await applyCustomizedVersion(local, false, path, 'Fallback to local file')
            applied = true
            logger.info(`${PREFIX}Successfully loaded from local encrypted file as fallback.`)
          } else {
            logger.info(`${PREFIX}Fallback: Local file does not exist.`)
          }
        } catch (e) {
          logger.warn(`${PREFIX}Fallback to local file also failed: ${getErrorMessage(e)}`)
          if (primaryError === null) primaryError = getErrorMessage(e)
        }
      }
    } catch (e) {
      // The local path could not be resolved.
      primaryError = primaryError ?? getErrorMessage(e)
    } finally {
      if (!applied) {
        customizedVersion.value = DEFAULT_CUSTOMIZED_VERSION
        logger.error(
          `${PREFIX}All attempts to load configuration failed. Using default. Primary error: ${primaryError ?? 'Unknown error'}.`,
        )
        error.value = `${PREFIX}Failed to load configuration. Using default. Error: ${primaryError ?? 'No specific error'}.`
      } else {
        error.value = null
      }
      isLoading.value = false
      const v = customizedVersion.value
      logger.info(
        `${PREFIX}Loading finished. Active version: ${v.version}, Timestamp: ${v.timestamp}` +
          (error.value ? ` (Error: ${error.value})` : ''),
      )
    }
  }

  void loadCustomizedVersion()

  return { customizedVersion, isLoading, error, loadCustomizedVersion }
},
// Each window decides its own branding by its own load; nothing of it is
// mirrored, so a window whose load fails leaves the other's result alone and
// applied records stay read-only copies.
{ mirror: false })
