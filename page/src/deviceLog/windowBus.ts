// What the device log needs of the shell's windows: events to one window,
// this window's listeners, the window list, and the close requests the main
// window holds for the log window. The default goes through the bridge;
// tests connect two windows of their own.
import { emitTo, listen, windowLabel, type KorbiEvent, type UnlistenFn } from '@/bridge/korbi'
import { closeRequests, currentWindow, windowLabels } from '@/bridge/shell'

export interface WindowBus {
  readonly label: string
  emitTo(target: string, event: string, payload: unknown): Promise<void>
  listen<T = unknown>(event: string, handler: (e: KorbiEvent<T>) => void): Promise<UnlistenFn>
  windowLabels(): Promise<string[]>
  destroySelf(): Promise<void>
  /** Holds (or releases) the close requests of window `target` for this window. */
  guardClose(target: string, on: boolean): Promise<void>
  /** Answers close request `id` of `target`; false when it was not pending. */
  answerClose(target: string, id: number, close: boolean): Promise<boolean>
}

export function korbiBus(): WindowBus {
  return {
    get label() {
      return windowLabel()
    },
    emitTo: (target, event, payload) => emitTo(target, event, payload),
    listen: (event, handler) => listen(event, handler),
    windowLabels: () => windowLabels(),
    destroySelf: async () => {
      await currentWindow.destroy()
    },
    guardClose: async (target, on) => {
      await closeRequests.guard(target, on)
    },
    answerClose: (target, id, close) => closeRequests.answer(target, id, close),
  }
}
