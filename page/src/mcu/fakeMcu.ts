// An MCU behind the fake serial service: answers the handshake, the file
// information and the stop command with its own small parser, and lets the
// test send the device's requests (data requests, results) as raw text.
import { vi } from 'vitest'
import { createPinia, setActivePinia } from 'pinia'
import { setShell } from '@/bridge/korbi'
import { portEventId, command, request, serialDevice } from '@/device'
import { decodeGbk, encodeGbk } from '@/utils/codec'
import { serialWorld, usbPort, type SerialWorld } from '@/testing/fakeDevice'

export const PORT = '/dev/ttyUSB0'

export class FakeMcu {
  /** Frames received from the page, in order (without asterisks). */
  received: string[] = []
  shake = ['TRK', 'V2.1', 'STM32', 'DEV01', '861234567890123', 'P3']
  fileInfoAnswer: 'OK' | 'error' | null = 'OK'
  stopAnswer: 'OK' | 'error' | null = 'OK'
  silent = false
  private deliver: ((bytes: number[]) => void) | null = null

  respond(text: string, deliver: (bytes: number[]) => void): void {
    this.deliver = deliver
    for (const m of text.matchAll(/\*([^*]*)\*/g)) {
      const frame = m[1]
      this.received.push(frame)
      if (this.silent) continue
      const [word, value = ''] = [frame.slice(0, frame.indexOf('#')), frame.slice(frame.indexOf('#') + 1)]
      const key = word.toLowerCase()
      if (key === 'mcushake') this.send(`*resp:OK#MCUShake:${this.shake.join(',')}*`)
      else if (key === 'fileinfo' && this.fileInfoAnswer) {
        this.send(`*resp:OK#fileinfo:${this.fileInfoAnswer === 'OK' ? value : 'error'}*`)
      } else if (key === 'upgradectrl' && this.stopAnswer) {
        this.send(`*resp:OK#upgradeCtrl:${this.stopAnswer === 'OK' ? value : 'error'}*`)
      }
    }
  }

  /** Sends text from the device (one read event). */
  send(text: string): void {
    const bytes = Array.from(encodeGbk(text))
    const deliver = this.deliver
    setTimeout(() => deliver?.(bytes), 1)
  }

  /** The page's frames of one kind. */
  framesOf(prefix: string): string[] {
    return this.received.filter((f) => f.toLowerCase().startsWith(prefix.toLowerCase()))
  }
}

export interface McuWorld {
  world: SerialWorld
  mcu: FakeMcu
  /** Text the page wrote, frame by frame. */
  written(): string[]
  /** Delivers text from the device directly, as one chunk. */
  push(text: string): void
}

/** The MCU on a fake serial port, the request facade on the serial link, the port open unless asked not to. */
export async function mcuWorld(options: { open?: boolean } = {}): Promise<McuWorld> {
  for (const m of ['log', 'debug', 'info', 'warn', 'error'] as const) vi.spyOn(console, m).mockImplementation(() => {})
  sessionStorage.clear()
  setActivePinia(createPinia())
  const mcu = new FakeMcu()
  const world = serialWorld([usbPort(PORT)], { [PORT]: mcu as never })
  world.shell.handle('plugin:serialport|cancel_read', () => null)
  setShell(world.shell)
  await command.whenReady()
  request.setInstance('serialport')
  serialDevice.isPaused = false
  if (options.open !== false) await request.open({ portName: PORT })
  // Answers read from a device that has not written yet go nowhere.
  mcu.respond('', (bytes) => world.shell.dispatch(`plugin-serialport-read-${portEventId(PORT)}`, bytes))
  return {
    world,
    mcu,
    written: () => world.writes.filter((w) => w.path === PORT).map((w) => decodeGbk(w.bytes)),
    push: (text: string) => world.shell.dispatch(`plugin-serialport-read-${portEventId(PORT)}`, Array.from(encodeGbk(text))),
  }
}

export async function closeMcuWorld(): Promise<void> {
  await request.close().catch(() => undefined)
  setShell(null)
}
