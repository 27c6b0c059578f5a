// Page-side wrappers of the shell's own services (window, app, process, os,
// shell-open, fs, log). Each is one command through the bridge.
import { logger } from '@/utils/logger'
import { invoke, windowLabel } from './korbi'

export type WindowOp =
  | 'minimize'
  | 'maximize'
  | 'unmaximize'
  | 'toggle_maximize'
  | 'close'
  | 'hide'
  | 'show'
  | 'set_focus'
  | 'start_dragging'
  | 'destroy'

/** Runs a window operation on the window with `label`, this window when absent. */
export function windowOp(op: WindowOp, label?: string): Promise<unknown> {
  return invoke(`plugin:window|${op}`, label ? { label } : {})
}

export function setWindowTitle(title: string, label?: string): Promise<unknown> {
  return invoke('plugin:window|set_title', label ? { title, label } : { title })
}

/** Labels of every open window of the application. */
export async function windowLabels(): Promise<string[]> {
  const labels = await invoke<unknown>('plugin:window|get_all_windows')
  return Array.isArray(labels) ? labels.map(String) : []
}

export const currentWindow = {
  label: (): string => windowLabel(),
  minimize: () => windowOp('minimize'),
  close: () => windowOp('close'),
  destroy: () => windowOp('destroy'),
  startDragging: () => windowOp('start_dragging'),
}

/**
 * Close requests this page holds for a window: while guarded, the window's
 * close request ("korbi://close-requested" with an `id`) does not close it;
 * the page answers the request by its id. The shell closes the window
 * anyway when no answer comes in time.
 */
export const closeRequests = {
  guard: (label: string, guard = true) => invoke('plugin:window|guard_close', { label, guard }),
  answer: async (label: string, id: number, close: boolean) =>
    (await invoke<boolean>('plugin:window|answer_close', { label, id, close })) === true,
}

export const app = {
  name: () => invoke<string>('plugin:app|name'),
  version: () => invoke<string>('plugin:app|version'),
}

/** The shell's word that the system asks the application to end (a termination signal): to one window, `{signal}`. */
export const EXIT_REQUESTED = 'korbi://exit-requested'

/** How long the page's work before the process ends may take, each piece of it. */
export const EXIT_TASK_LIMIT = 9000

const exitTasks = new Set<() => Promise<unknown>>()

/**
 * Work to finish before the page ends the process (`processCtl.exit` or
 * `restart`), such as writing what is not saved yet. Gives the function that
 * takes it back.
 */
export function beforeExit(task: () => Promise<unknown>): () => void {
  exitTasks.add(task)
  return () => void exitTasks.delete(task)
}

/** Runs every task of `beforeExit` side by side; one that fails or hangs ends the wait for it after EXIT_TASK_LIMIT. */
export async function runExitTasks(): Promise<void> {
  await Promise.all(
    [...exitTasks].map(
      (task) =>
        new Promise<void>((resolve) => {
          const timer = setTimeout(resolve, EXIT_TASK_LIMIT)
          Promise.resolve()
            .then(task)
            .catch(() => undefined)
            .finally(() => {
              clearTimeout(timer)
              resolve()
            })
        }),
    ),
  )
}

const exitQuestions = new Set<() => Promise<boolean>>()

/**
 * A question to settle before the page ends the process, such as what to do
 * with what cannot be written: false keeps the application running. Gives
 * the function that takes it back.
 */
export function askBeforeExit(question: () => Promise<boolean>): () => void {
  exitQuestions.add(question)
  return () => void exitQuestions.delete(question)
}

/**
 * Settles the questions of `askBeforeExit`, one after the other and without
 * a time limit (the user answers them): true when the application may end.
 */
export async function mayExit(): Promise<boolean> {
  for (const question of [...exitQuestions]) {
    try {
      if (!(await question())) return false
    } catch (e) {
      // A question that cannot be asked does not keep the application from ending.
      logger.error('exit question failed', e)
    }
  }
  return true
}

export interface ExitOptions {
  /** The questions of `askBeforeExit` are settled already. */
  asked?: boolean
}

/**
 * Ends (or restarts) the process once the questions of `askBeforeExit` are
 * settled and the work of `beforeExit` is done; resolves false, without
 * ending anything, when a question keeps the application running.
 */
export const processCtl = {
  exit: async (code = 0, options: ExitOptions = {}) => {
    if (!options.asked && !(await mayExit())) return false
    await runExitTasks()
    return invoke('plugin:process|exit', { code })
  },
  restart: async (options: ExitOptions = {}) => {
    if (!options.asked && !(await mayExit())) return false
    await runExitTasks()
    return invoke('plugin:process|restart')
  },
}

export function platform(): Promise<string> {
  return invoke<string>('plugin:os|platform')
}

/** Opens an address with the system's handler. */
export function shellOpen(path: string): Promise<unknown> {
  return invoke('plugin:shell|open', { path })
}

export const fs = {
  exists: (path: string) => invoke<boolean>('plugin:fs|exists', { path }),
  mkdir: (path: string, recursive = true) => invoke('plugin:fs|mkdir', { path, recursive }),
}

/** Directory part of a path (either separator), without the trailing separator. */
export function dirname(path: string): string {
  const i = Math.max(path.lastIndexOf('/'), path.lastIndexOf('\\'))
  if (i < 0) return '.'
  if (i === 0) return path[0]
  return path.slice(0, i)
}

export function joinPath(dir: string, ...parts: string[]): string {
  const sep = dir.includes('\\') && !dir.includes('/') ? '\\' : '/'
  let out = dir
  for (const p of parts) out = out.endsWith(sep) ? out + p : out + sep + p
  return out
}
