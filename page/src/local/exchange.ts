// One-frame exchanges with the device: the frame written once, the reply of
// its own key awaited within a time limit. The parser sees everything
// received since the frame went out, so a reply split across examinations
// still counts.
import { command } from '@/commandList'
import { request } from '@/device/request'
import { accumulating } from '@/device/parsers'
import { logDeviceWrite } from '@/device/deviceLog'
import type { CodedResult } from '@/utils/common'

export interface ExchangeArgs {
  /** Command key; the reply item of the same key is awaited. */
  id: string
  /** The item's value record. */
  params?: Record<string, unknown>
  timeout?: number
  interval?: number
  retries?: number
  repeat?: boolean
  signal?: AbortSignal
  /** Replaces the reply check (it gets all text since the write). */
  fn?: (text: string) => CodedResult
  [more: string]: unknown
}

/**
 * Builds the frame, hands it once to the device log and runs the transport's
 * write-until. Fails with "Communication instance is not initialized" without
 * a transport, else with the write-until's failure.
 */
export async function exchange(args: ExchangeArgs): Promise<CodedResult> {
  const inst = request.getInstance({ strict: true })!
  const { id, params = {}, fn, ...rest } = args
  await command.whenReady()
  const frame = command.getRequest({ [id]: params })
  const parse = accumulating(fn ?? ((text: string) => command.parseResponse({ data: text, id })))
  logDeviceWrite(frame)
  return inst.writeUntil({ ...rest, data: frame, fn: parse, isLog: false } as never)
}
