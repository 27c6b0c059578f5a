// Wrappers of the application's own native commands, one per command, and the
// window helpers built on the shell's window service.
import { invoke, listen, type UnlistenFn } from './korbi'
import { windowLabels } from './shell'

export const getPortableFlag = () => invoke<boolean>('get_portable_flag')
export const getExePath = () => invoke<string>('get_exe_path')
export const openDevtools = (label?: string) => invoke<void>('open_devtools', label ? { label } : {})
export const getEncryptedFile = (filePath: string) => invoke<number[]>('get_encrypted_file', { filePath })
export const createLogWindow = () => invoke<void>('create_log_window')
export const getLogPath = (dirname: string) => invoke<string>('get_log_path', { dirname })
export const getConfigPath = () => invoke<string>('get_config_path')
export const saveDataToEncryptedFile = (data: number[], filePath: string) =>
  invoke<void>('save_data_to_encrypted_file', { data, filePath })

/** Whether a window with this label is open. */
export async function hasWindow(label: string): Promise<boolean> {
  return (await windowLabels()).includes(label)
}

export interface WindowEventPayload {
  label?: string
  [key: string]: unknown
}

/**
 * Opens (or shows) the log window and reports its end once to `callback`.
 * Returns a function that stops the report, or null when no log window exists.
 */
export async function openLogWindow(
  callback?: (event: { event: string; payload: WindowEventPayload }) => void,
): Promise<UnlistenFn | null> {
  await createLogWindow()
  if (!(await hasWindow('logs'))) return null
  let stopped = false
  let unlisten: UnlistenFn | null = null
  const stop = () => {
    if (stopped) return
    stopped = true
    unlisten?.()
  }
  unlisten = await listen<WindowEventPayload>('korbi://destroyed', (event) => {
    if (stopped) return
    if (event.payload?.label !== undefined && event.payload.label !== 'logs') return
    stop()
    console.log('log-destroyed', event)
    callback?.(event)
  })
  if (stopped) unlisten()
  return stop
}
