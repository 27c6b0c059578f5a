// Where the transports put their device-log entries. The device traffic
// logger of the window registers itself here; until then entries are dropped.
import { maskFrame } from './util'

export interface DeviceLogSink {
  send(text: string, options?: { type?: 1 | 2 }): void
}

let sink: DeviceLogSink | null = null

export function setDeviceLogSink(next: DeviceLogSink | null): void {
  sink = next
}

/** A write entry; the frame's password and login/password-change values are masked. */
export function logDeviceWrite(frame: string): void {
  try {
    sink?.send(maskFrame(frame), { type: 2 })
  } catch {
    /* the device log never stops a write */
  }
}

/** A read entry: text as the device sent it, with the same values masked. */
export function logDeviceRead(text: string): void {
  try {
    sink?.send(maskFrame(text), { type: 1 })
  } catch {
    /* the device log never stops a read */
  }
}
