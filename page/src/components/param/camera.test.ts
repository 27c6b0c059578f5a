import { afterEach, describe, expect, it, vi } from 'vitest'
import type { VueWrapper } from '@vue/test-utils'
import { cameraCrc, unescapeCameraBytes, request, type DeviceTransport } from '@/device'
import { CameraError, fetchCameraPicture, pictureFileName } from './camera/cameraPicture'
import CameraChannelShow from './widgets/CameraChannelShow.vue'
import { freshPage, mountSettled, quietMessages, settle, shell } from './testing'

vi.setConfig({ testTimeout: 60_000 })

const ascii = (s: string) => Array.from(s, (c) => c.charCodeAt(0))

/** The device's escaping of picture bytes. */
function escape(bytes: number[]): number[] {
  const out: number[] = []
  for (const b of bytes) {
    if (b === 0x08) out.push(0x08, 0x01)
    else if (b === 0x2a) out.push(0x08, 0x02)
    else if (b === 0x23) out.push(0x08, 0x03)
    else out.push(b)
  }
  return out
}

/** A small JPEG-like picture holding every byte the escaping touches. */
const PICTURE = [0xff, 0xd8, 0xff, 0xe0, 0x08, 0x2a, 0x23, 0x00, 0x2c, 0x3a, 0x08, 0x08, 0x01, 0x7f, 0x80, 0xfe, 0xff, 0xd9]
const SENT = escape(PICTURE)

/** Reply frames carrying the escaped bytes of one channel in `parts` pieces, with a stray frame between. */
function frames(channel: number, data = SENT, parts = 3, crc = cameraCrc(data), total = data.length): number[][] {
  const size = Math.ceil(data.length / parts)
  const chunks: number[][] = []
  for (let i = 0; i < parts; i++) {
    const piece = data.slice(i * size, (i + 1) * size)
    chunks.push([...ascii(`*resp:OK#camerapic:${channel},${total},${crc},`), ...piece, ...ascii('*')])
    if (i === 0) chunks.push(ascii('*resp:OK#tool:1*'))
  }
  return chunks
}

/** A transport that delivers the given chunks to the parser, one per look, as write-until does. */
function fakeTransport(chunks: number[][]) {
  const calls: Record<string, unknown>[] = []
  const transport = {
    isOpen: true,
    async writeUntil(options: any) {
      calls.push(options)
      for (const chunk of chunks) {
        if (options.signal?.aborted) throw { code: 1, message: 'Aborted' }
        const r = await options.fn(chunk)
        if (options.signal?.aborted) throw { code: 1, message: 'Aborted' }
        if (r?.code === 0) return r
      }
      throw { code: 1, message: 'Function execution timeout' }
    },
  }
  request.instance = transport as unknown as DeviceTransport
  return calls
}

afterEach(() => {
  request.setInstance('serialport')
})

describe('check value and escapes', () => {
  it.each([
    ['123456789', 228209091],
    ['abc', 2104860118],
    ['', 0],
  ])('cameraCrc(%j) = %i', (text, crc) => {
    expect(cameraCrc(ascii(text))).toBe(crc)
  })

  it.each([
    [[0x08, 0x01], [0x08]],
    [[0x08, 0x02], [0x2a]],
    [[0x08, 0x03], [0x23]],
    [[0x08, 0x04], [0x08, 0x04]],
    [[0x41, 0x08], [0x41, 0x08]],
    [[0x08, 0x08, 0x01], [0x08, 0x08, 0x01]],
  ])('unescapes %j to %j', (input, output) => {
    expect(Array.from(unescapeCameraBytes(input))).toEqual(output)
  })
})

describe('fetching a picture', () => {
  it('assembles a picture sent in three frames and gives exactly its bytes', async () => {
    await freshPage()
    const calls = fakeTransport(frames(1))
    const picture = await fetchCameraPicture(1)
    expect(Array.from(picture.bytes)).toEqual(PICTURE)
    expect(picture.src).toBe(`data:image/jpeg;base64,${Buffer.from(PICTURE).toString('base64')}`)
    expect(calls[0]).toMatchObject({ data: '*camerapic#1*', timeout: 15000, interval: 200, retries: 1, repeat: false, encoding: '' })
  })

  it('waits for a frame whose closing mark has not arrived, and ignores another channel', async () => {
    await freshPage()
    const [first, stray, ...rest] = frames(1)
    const cut = rest[1].length - 1
    fakeTransport([...frames(2), first, stray, rest[0], rest[1].slice(0, cut), rest[1].slice(cut)])
    expect(Array.from((await fetchCameraPicture(1)).bytes)).toEqual(PICTURE)
    fakeTransport(frames(2))
    await expect(fetchCameraPicture(1)).rejects.toMatchObject({ message: 'Function execution timeout' })
  })

  it('fails when the check value was taken over the unescaped bytes', async () => {
    await freshPage()
    fakeTransport(frames(1, SENT, 2, cameraCrc(PICTURE)))
    await expect(fetchCameraPicture(1, { crcFailedText: 'check failed' })).rejects.toThrow('check failed')
  })

  it('refuses an announced size or a reply above the limits at once, without waiting out the time limit', async () => {
    await freshPage()
    fakeTransport(frames(1, SENT, 3, cameraCrc(SENT), 5000))
    await expect(fetchCameraPicture(1, { maxBytes: 4096 })).rejects.toBeInstanceOf(CameraError)
    const endless = Array.from({ length: 50 }, () => ascii('x'.repeat(100)))
    const calls = fakeTransport([...endless, ...frames(1)])
    await expect(fetchCameraPicture(1, { bufferLimit: 1000 })).rejects.toThrow(/exceeds 1000 bytes/)
    expect((calls[0].signal as AbortSignal).aborted).toBe(true)
  })

  it('names the saved file as the JPEG it is', () => {
    expect(pictureFileName(2, 1718093412345)).toBe('camera_ch2_1718093412345.jpg')
  })
})

describe('camera view', () => {
  let wrapper: VueWrapper<any> | null = null
  afterEach(() => {
    wrapper?.unmount()
    wrapper = null
  })

  async function view(raw: Record<string, unknown>, props: Record<string, unknown> = { type: 'chnnum', chnnum: 8 }) {
    const store = await freshPage()
    store.updateParam(raw, { isClear: true, isRaw: true })
    wrapper = await mountSettled(CameraChannelShow, props)
    return { w: wrapper, store }
  }

  it.each([
    [{ chnnum: { a: '4' } }, 4],
    [{}, 8],
    [{ chnnum: { a: 'abc' } }, 0],
  ])('loaded parameters %j give %i channels', async (raw, n) => {
    const { w } = await view(raw)
    expect(w.findAll('.camera-channel-item').map((c) => c.find('.font-bold').text())).toEqual(
      Array.from({ length: n }, (_, i) => `CH${i + 1}`),
    )
  })

  it('shows a fetched picture, keeps it on a failed refresh, and saves exactly its bytes', async () => {
    const { w } = await view({ chnnum: { a: '2' } })
    const { error, success } = quietMessages()
    fakeTransport(frames(2))
    await w.findAll('.camera-read')[1].trigger('click')
    await settle()
    const img = w.findAll('.camera-channel-item')[1].find('img')
    expect(img.attributes('src')).toMatch(/^data:image\/jpeg;base64,/)

    fakeTransport(frames(2, SENT, 2, 12345))
    await w.findAll('.camera-refresh')[0].trigger('click')
    await settle()
    expect(error).toHaveBeenLastCalledWith('message.camera.readFailed')
    expect(w.findAll('.camera-channel-item')[1].find('img').attributes('src')).toBe(img.attributes('src'))

    let written: { path: string; data: number[] } | null = null
    shell.handle('plugin:dialog|save', (args) => {
      expect(String((args as any).defaultPath)).toMatch(/^camera_ch2_\d+\.jpg$/)
      return '/tmp/picture.jpg'
    })
    shell.handle('plugin:fs|write_file', (args) => {
      written = args as never
      return null
    })
    await w.find('.camera-save').trigger('click')
    await settle()
    expect(written).toEqual({ path: '/tmp/picture.jpg', data: PICTURE })
    expect(success).toHaveBeenLastCalledWith('message.camera.saveSuccess')
  })

  it('a cancelled save dialog shows the save failure; a change of channel count drops the pictures', async () => {
    const { w, store } = await view({ chnnum: { a: '1' } })
    const { error } = quietMessages()
    fakeTransport(frames(1))
    await w.find('.camera-read').trigger('click')
    await settle()
    shell.handle('plugin:dialog|save', () => null)
    await w.find('.camera-save').trigger('click')
    await settle()
    expect(error).toHaveBeenLastCalledWith('message.camera.saveFailed')

    store.updateParam({ chnnum: { a: '1' } }, { isClear: true, isRaw: true })
    await settle()
    expect(w.find('img').exists()).toBe(true)
    store.updateParam({ chnnum: { a: '2' } }, { isClear: true, isRaw: true })
    await settle()
    expect(w.find('img').exists()).toBe(false)
  })
})
