// Camera pictures: the device sends a picture in several "camerapic" answers,
// as bytes; these are assembled per channel until each is complete.
import { logger } from '@/utils/logger'
import { getErrorMessage } from '@/utils/common'
import type { FieldRecord } from './types'
import type { ParseResult } from './frameCodec'

export interface CameraPicture {
  a: number
  b: number
  c: number
  d: number[]
  currentLength: number
  isComplete: boolean
}

const RESP_BYTES = [42, 114, 101, 115, 112, 58] // "*resp:"

/** Bytes as text, one byte to one character. */
function byteText(bytes: ArrayLike<number>): string {
  let out = ''
  for (let i = 0; i < bytes.length; i += 8192) {
    out += String.fromCharCode(...Array.from(Array.prototype.slice.call(bytes, i, i + 8192) as number[]))
  }
  return out
}

function leadingNumber(bytes: number[]): number {
  const m = /^\s*(\d+)/.exec(byteText(bytes))
  return m ? Number(m[1]) : NaN
}

/** Assembles the camera pictures of one answer or a run of answers (of one channel, when given). */
export function parseCameraPictures(options: { data?: number[] | Uint8Array; description?: string; channel?: number }): ParseResult {
  const bytes = options.data ?? []
  const description = options.description ?? ''
  try {
    const success: Record<string, any> = {}
    const fail: Record<string, FieldRecord> = {}
    const n = bytes.length
    for (let start = 0; start + RESP_BYTES.length <= n; start++) {
      let match = true
      for (let k = 0; k < RESP_BYTES.length; k++) {
        if (bytes[start + k] !== RESP_BYTES[k]) {
          match = false
          break
        }
      }
      if (!match) continue
      const from = start + RESP_BYTES.length
      let end = -1
      for (let k = from; k < n; k++) {
        if (bytes[k] === 42) {
          end = k
          break
        }
      }
      if (end < 0) continue
      let pos = from
      while (pos < end && bytes[pos] !== 35) pos++
      while (pos < end) {
        let colon = -1
        for (let k = pos + 1; k < end; k++) {
          if (bytes[k] === 58) {
            colon = k
            break
          }
        }
        if (colon < 0) break
        let valueEnd = end
        for (let k = colon + 1; k < end; k++) {
          if (bytes[k] === 35) {
            valueEnd = k
            break
          }
        }
        const key = byteText(bytes.slice(pos + 1, colon)).toLowerCase()
        const value = Array.from(bytes.slice(colon + 1, valueEnd))
        pos = valueEnd
        if (value.length === 5 && byteText(value).toLowerCase() === 'error') {
          fail[key] = { str: 'error' }
          continue
        }
        if (key !== 'camerapic') {
          success[key] = { str: byteText(value) }
          continue
        }
        const commas: number[] = []
        for (let k = 0; k < value.length && commas.length < 3; k++) if (value[k] === 44) commas.push(k)
        if (commas.length < 3) continue
        const channel = leadingNumber(value.slice(0, commas[0]))
        if (options.channel !== undefined && channel !== options.channel) continue
        const picture = value.slice(commas[2] + 1)
        const pics: Record<string, CameraPicture> = (success.camerapic ??= {})
        const held = pics[channel]
        if (held) {
          for (const b of picture) held.d.push(b)
          held.currentLength = held.d.length
          held.isComplete = held.currentLength >= held.b
        } else {
          const announced = leadingNumber(value.slice(commas[0] + 1, commas[1]))
          pics[channel] = {
            a: channel,
            b: announced,
            c: leadingNumber(value.slice(commas[1] + 1, commas[2])),
            d: picture,
            currentLength: picture.length,
            isComplete: picture.length >= announced,
          }
        }
      }
    }
    const pics = success.camerapic as Record<string, CameraPicture> | undefined
    if (pics && Object.values(pics).every((p) => p.isComplete)) {
      return { code: 0, message: `${description || '解析'}成功`, success, fail, origin: bytes }
    }
    if (Object.keys(fail).length === 0) {
      return { code: 5, message: `${description}数据接收未完成`, success, fail, origin: bytes }
    }
    logger.debug(`${description}存在错误响应`, fail)
    return { code: 2, message: `${description}存在错误响应`, success, fail, origin: bytes }
  } catch (e) {
    logger.debug(`${description}解析失败`, e)
    return { code: 1, message: `${description}${getErrorMessage(e)}`, success: {}, fail: {}, origin: bytes }
  }
}
