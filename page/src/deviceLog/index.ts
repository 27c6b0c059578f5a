// The window's device traffic logger, wired to the device link and the shell.
import { getActivePinia } from 'pinia'
import { invoke } from '@/bridge/korbi'
import { dirname, fs, joinPath } from '@/bridge/shell'
import { getLogPath } from '@/bridge/commands'
import { shellSaving } from '@/bridge/saveFile'
import { useDeviceStore } from '@/device'
import { store } from '@/store'
import { DeviceLogger, type LoggerDeps, type LoggerDevice, type LoggerFiles } from './deviceLogger'
import { korbiBus } from './windowBus'
import { logger } from '@/utils/logger'

export * from './deviceLogger'

let current: DeviceLogger | null = null

/** The window's logger (created at page start; a main-window logger until then). */
export function useDeviceLogger(): DeviceLogger {
  if (!current) current = createDeviceLogger()
  return current
}

/**
 * The capture switch of the main window: writes the frame of the "debug"
 * item with `a` (ON or OFF) and `b` (the time limit) once, without waiting
 * for an answer; the device module records it as a write first.
 */
export async function sendDebugCommand(value: { a: string; b: number }): Promise<unknown> {
  const { request, command } = await deviceLink()
  await command.whenReady()
  return request.send(command.getRequest({ debug: { a: value.a, b: value.b } }))
}

// The device link loads apart from the start-up; the logger reaches it when
// it first talks to the device.
const deviceLink = () => import('@/device')

export const deviceSide: LoggerDevice = {
  devInfo: () => ({ ...(useDeviceStore(getActivePinia() ?? store).devInfo ?? {}) }),
  write: async (text) => (await deviceLink()).request.send(text),
  invoke: async (type, args) => {
    const { request } = await deviceLink()
    // The log window's raw write is the device module's send.
    if (type === 'write') return request.send(typeof args === 'string' || Array.isArray(args) ? args : '')
    const op = (request as unknown as Record<string, unknown>)[type]
    if (typeof op !== 'function') throw new Error(`Unknown request operation: ${type}`)
    return (op as (a: unknown) => unknown).call(request, args)
  },
  sendDebugCommand,
}

/** The base-directory number of the user's data folder (XDG_DATA_HOME). */
const XDG_DATA = 4

export const shellFiles: LoggerFiles = {
  logFolder: async () => {
    const dir = await getLogPath('device')
    // Made at start; made again when it has gone since (nothing can be written without it).
    await fs.mkdir(dir, true)
    return dir
  },
  join: (dir, name) => invoke<string>('plugin:path|join', { paths: [dir, name] }),
  exists: (path) => fs.exists(path),
  writeText: (path, text) => shellSaving.write(path, text),
  appendText: (path, text) => invoke('plugin:fs|write_text_file', { path, data: text, append: true }),
  saveDialog: (options) => shellSaving.saveDialog(options),
  // The logs folder that holds the device-log folder (not the application
  // log's, which keeps only its newest files), then the user's data folder.
  fallbackFolders: async () => {
    const folders: string[] = []
    const candidates = [
      async () => dirname(await getLogPath('device')),
      async () => joinPath(await invoke<string>('plugin:path|resolve_directory', { directory: XDG_DATA }), 'velantor', 'device-logs'),
    ]
    for (const candidate of candidates) {
      try {
        const dir = await candidate()
        await fs.mkdir(dir, true)
        folders.push(dir)
      } catch (e) {
        logger.warn('device log: a fallback folder cannot be had', e)
      }
    }
    return folders
  },
}

export function createDeviceLogger(label?: string, deps: Partial<LoggerDeps> = {}): DeviceLogger {
  return new DeviceLogger({
    label,
    deps: {
      bus: deps.bus ?? korbiBus(),
      device: deps.device ?? deviceSide,
      files: deps.files ?? shellFiles,
      // The message box (and the icons it brings) loads when a warning is
      // first shown, not with the first screen's script.
      warn:
        deps.warn ??
        ((text) =>
          void import('./warn')
            .then((m) => m.showWarning(text))
            .catch((e) => logger.error('device log warning not shown', text, e))),
      saveFailed:
        deps.saveFailed ??
        ((reason) =>
          void import('./warn')
            .then((m) => m.showSaveFailure(reason))
            .catch((e) => logger.error('device log save failure not shown', reason, e))),
      report: deps.report ?? {
        show: (unsaved) =>
          void import('./warn')
            .then((m) => m.showUnsaved(unsaved))
            .catch((e) => logger.error('device log failure not shown', unsaved, e)),
        close: (written) =>
          void import('./warn')
            .then((m) => m.closeUnsaved(written))
            .catch((e) => logger.error('device log failure not closed', e)),
      },
      askUnsaved: deps.askUnsaved ?? (async (unsaved) => (await import('./warn')).askUnsaved(unsaved)),
      fileTaken:
        deps.fileTaken ??
        ((path, owner) =>
          void import('./warn')
            .then((m) => m.showFileTaken(path, owner))
            .catch((e) => logger.error('device log warning not shown', path, e))),
      now: deps.now,
    },
  })
}

/** Puts a logger of the caller's making in place (tests). */
export function setDeviceLogger(next: DeviceLogger | null): void {
  current = next
}

/** Creates the window's logger at page start. */
export function initDeviceLogger(label: string): DeviceLogger {
  current = createDeviceLogger(label)
  return current
}
