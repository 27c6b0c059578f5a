// The one module that talks to the native shell. Everything else in the page
// goes through these functions, so the page runs against the real host, a fake
// in unit tests, or the test harness alike.

export interface KorbiEvent<T = unknown> {
  event: string
  payload: T
}

export type UnlistenFn = () => void

export interface KorbiShell {
  label: string
  invoke(cmd: string, args?: Record<string, unknown>): Promise<unknown>
  listen(event: string, handler: (e: KorbiEvent) => void): UnlistenFn | Promise<UnlistenFn>
  emit(event: string, payload?: unknown): Promise<unknown> | void
  emitTo(label: string, event: string, payload?: unknown): Promise<unknown> | void
}

declare global {
  interface Window {
    __KORBI__?: KorbiShell
  }
}

let override: KorbiShell | null = null

/** Replaces the shell (unit tests); `null` goes back to `window.__KORBI__`. */
export function setShell(shell: KorbiShell | null): void {
  override = shell
}

export function hasShell(): boolean {
  return override !== null || (typeof window !== 'undefined' && !!window.__KORBI__)
}

function shell(): KorbiShell {
  const s = override ?? (typeof window !== 'undefined' ? window.__KORBI__ : undefined)
  if (!s) throw new Error('native shell is not available')
  return s
}

/** Label of the window this page runs in ("main" when there is no shell). */
export function windowLabel(): string {
  try {
    return shell().label
  } catch {
    return 'main'
  }
}

export async function invoke<T = unknown>(cmd: string, args: Record<string, unknown> = {}): Promise<T> {
  return (await shell().invoke(cmd, args)) as T
}

export async function listen<T = unknown>(
  event: string,
  handler: (e: KorbiEvent<T>) => void,
): Promise<UnlistenFn> {
  return await shell().listen(event, handler as (e: KorbiEvent) => void)
}

export async function emit(event: string, payload?: unknown): Promise<void> {
  await shell().emit(event, payload)
}

export async function emitTo(label: string, event: string, payload?: unknown): Promise<void> {
  await shell().emitTo(label, event, payload)
}

/** Turns whatever a command rejected with into a readable text (the page's one error-text helper). */
export { getErrorMessage as errorText } from '@/utils/common'
