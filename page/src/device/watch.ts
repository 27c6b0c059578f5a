// Watching an open link: every received chunk, every heartbeat frame written
// and the moment the link is lost, for the local, remote and MCU modes alike.
import type { HeartbeatOptions } from './link/helpers'
import { getErrorMessage, isRecord, type CodedResult } from '@/utils/common'
import { logger } from '@/utils/logger'
import { logDeviceRead, logDeviceWrite } from './deviceLog'
import type { DeviceTransport } from './transport'

/**
 * How long a heartbeat failure waits for a sign of life before it counts.
 * When the page was busy for longer than the heartbeat's time limit (a large
 * form rendering), the watchdog can fire before the device's answers that
 * arrived meanwhile are delivered: they come right after it, and the link is
 * kept.
 */
export const HEARTBEAT_GRACE_MS = 300

/** Where the traffic of a watched link is recorded. */
export interface TrafficRecord {
  read(text: string): void
  write(frame: string): void
}

/** The device log of the window. */
export const deviceTraffic: TrafficRecord = { read: logDeviceRead, write: logDeviceWrite }

export interface LinkLost {
  /** "error": the transport reported a failure or a close; "heartbeat": no answer in time. */
  kind: 'error' | 'heartbeat'
  reason: unknown
}

export interface HeartbeatPlan {
  /** The frame of each beat, built at that moment; empty text sends nothing. */
  frame: () => string
  /** Beat and watchdog times; unset, the heartbeat's own (500 ms and 3000 ms). */
  interval?: number
  timeout?: number
  /** Skip beats while the transport's pause flag is set (by writes). */
  pausable?: boolean
  /** Texts of the beat's result records. */
  answered?: string
  unanswered?: string
}

export interface WatchOptions {
  /** Every received chunk, as text. */
  onData?: (text: string) => void
  /** The link is lost: reported once per watch. */
  onLost: (lost: LinkLost) => void
  heartbeat: HeartbeatPlan
  /** Where received text and heartbeat frames go; the device log unless given. */
  record?: TrafficRecord
}

/**
 * Listens to the transport, its failures and a heartbeat. A heartbeat that
 * fails counts only when nothing was received within the grace time after
 * it. Gives back the function that stops all of it; when one part cannot be
 * set up, what was set up is stopped and the failure passed on.
 */
export async function watchTransport(transport: DeviceTransport, options: WatchOptions): Promise<() => void> {
  const record = options.record ?? deviceTraffic
  const stops: Array<() => void> = []
  const timers = new Set<ReturnType<typeof setTimeout>>()
  let chunks = 0
  let ended = false

  const stop = () => {
    ended = true
    for (const t of timers) clearTimeout(t)
    timers.clear()
    for (const s of stops.splice(0)) {
      try {
        s()
      } catch (e) {
        logger.error('Failed to remove link listener:', e)
      }
    }
  }
  const lose = (lost: LinkLost) => {
    if (ended) return
    ended = true
    options.onLost(lost)
  }

  const plan = options.heartbeat
  let lastFailure: string | null = null
  const beat: HeartbeatOptions = {
    message: () => {
      // A beat whose frame cannot be built sends nothing; the log says why,
      // once per cause, so that a link reported lost has its reason on record.
      try {
        const frame = plan.frame()
        lastFailure = null
        return frame
      } catch (e) {
        const reason = getErrorMessage(e)
        if (reason !== lastFailure) {
          lastFailure = reason
          logger.error(`Heartbeat sends nothing: ${reason}`)
        }
        return ''
      }
    },
    interval: plan.interval,
    timeout: plan.timeout,
    encoding: 'gbk',
    pause: plan.pausable ? () => transport.isPaused : () => false,
    fn: (value) =>
      value && value.length > 0
        ? { code: 0, message: plan.answered ?? 'Heartbeat success', data: value }
        : { code: 1, message: plan.unanswered ?? 'Heartbeat failed', data: value },
    callback: (event: string, ...values: unknown[]) => {
      if (ended) return
      if (event === 'write') {
        if (typeof values[0] === 'string' && values[0] !== '') record.write(values[0])
        return
      }
      if (event !== 'result') return
      const res = values[0]
      if (!isRecord(res) || (res as CodedResult).code === 0) return
      const seen = chunks
      const t = setTimeout(() => {
        timers.delete(t)
        if (ended) return
        if (chunks > seen) {
          logger.warn('Heartbeat late, but the device answered: the page was busy.')
          return
        }
        lose({ kind: 'heartbeat', reason: res })
      }, HEARTBEAT_GRACE_MS)
      timers.add(t)
    },
  }

  try {
    stops.push(
      await transport.listen((value) => {
        if (ended) return
        chunks += 1
        const text = typeof value === 'string' ? value : ''
        if (text !== '') record.read(text)
        options.onData?.(text)
      }, true),
    )
    stops.push(await transport.onError((reason) => lose({ kind: 'error', reason })))
    stops.push(await transport.heartbeat(beat))
  } catch (e) {
    stop()
    throw e
  }
  return stop
}
