// Fetching a camera picture from the device and saving it to a file.
import { command, request, cameraCrc, unescapeCameraBytes, type CameraPicture, type ParseResult } from '@/device'
import { saveToFile } from '@/bridge/saveFile'
import { logger } from '@/utils/logger'

/** Time the device has to send a whole picture. */
export const CAMERA_TIMEOUT_MS = 15000
/** Pause between two looks at what has arrived. */
export const CAMERA_POLL_MS = 200
/**
 * Most picture bytes (as sent, still escaped) a device may announce; a larger
 * announcement fails the fetch instead of growing the buffer without end.
 */
export const CAMERA_MAX_BYTES = 8 * 1024 * 1024
/** Most bytes kept from one fetch: the largest picture plus room for frames around it. */
export const CAMERA_BUFFER_LIMIT = CAMERA_MAX_BYTES + 256 * 1024

export class CameraError extends Error {
  constructor(message: string) {
    super(message)
    this.name = 'CameraError'
  }
}

export interface FetchedPicture {
  /** The picture's bytes with the escapes removed: exactly what the camera took. */
  bytes: Uint8Array
  /** A data address to show them. */
  src: string
}

export function toBase64(bytes: Uint8Array): string {
  let text = ''
  for (let i = 0; i < bytes.length; i += 0x8000) text += String.fromCharCode(...bytes.subarray(i, i + 0x8000))
  return btoa(text)
}

/**
 * Asks the device for one channel's picture and waits until the announced
 * length has arrived; checks it against the announced check value and removes
 * the escapes. Fails on no transport, a write or link failure, the time
 * limit, an announcement or a buffer above the limits, and a check mismatch.
 */
export async function fetchCameraPicture(
  channel: number,
  options: { crcFailedText?: string; timeout?: number; maxBytes?: number; bufferLimit?: number } = {},
): Promise<FetchedPicture> {
  const maxBytes = options.maxBytes ?? CAMERA_MAX_BYTES
  const bufferLimit = options.bufferLimit ?? CAMERA_BUFFER_LIMIT
  await command.whenReady()
  const stop = new AbortController()
  let refusal: CameraError | null = null
  const refuse = (message: string) => {
    refusal ??= new CameraError(message)
    stop.abort()
    return { code: 1, message }
  }
  let buffer: number[] = []
  const onBytes = (chunk: number[]) => {
    if (refusal) return { code: 1, message: refusal.message }
    if (buffer.length + chunk.length > bufferLimit) {
      buffer = []
      return refuse(`camera reply exceeds ${bufferLimit} bytes`)
    }
    for (const b of chunk) buffer.push(b)
    const result = command.parseCameraImageResponse({ data: buffer, channel })
    const picture = (result.success?.camerapic as Record<string, CameraPicture> | undefined)?.[channel]
    if (picture && !(picture.b >= 0 && picture.b <= maxBytes)) {
      buffer = []
      return refuse(`camera picture of ${picture.b} bytes exceeds ${maxBytes}`)
    }
    return result
  }
  let result: ParseResult
  try {
    result = (await request.exchange({
      id: 'camerapic',
      params: { a: String(channel) },
      timeout: options.timeout ?? CAMERA_TIMEOUT_MS,
      repeat: false,
      interval: CAMERA_POLL_MS,
      retries: 1,
      signal: stop.signal,
      onBytes,
    })) as unknown as ParseResult
  } catch (e) {
    throw refusal ?? e
  }
  const picture = (result.success?.camerapic as Record<string, CameraPicture> | undefined)?.[channel]
  if (!picture) throw new CameraError('no picture in the reply')
  const crc = cameraCrc(picture.d)
  if (crc !== picture.c) {
    logger.error('crc 校验失败', crc, picture.c)
    throw new CameraError(options.crcFailedText ?? 'CRC check failed!')
  }
  const bytes = unescapeCameraBytes(picture.d)
  return { bytes, src: `data:image/jpeg;base64,${toBase64(bytes)}` }
}

/** The suggested file name of a channel's picture: the bytes are JPEG. */
export function pictureFileName(channel: number, now = Date.now()): string {
  return `camera_ch${channel}_${now}.jpg`
}

/**
 * Asks where to save a picture and writes its bytes there unchanged. Resolves
 * false when the user cancelled the dialog; fails when writing fails.
 */
export async function savePicture(channel: number, bytes: Uint8Array): Promise<boolean> {
  const saved = await saveToFile({ filters: [{ name: 'JPEG Image', extensions: ['jpg', 'jpeg'] }], defaultPath: pictureFileName(channel) }, bytes)
  return saved !== null
}
