// A device answering frames behind the fake shell: serial ports and the TCP
// client service. It reads frames with its own small parser, not the page's.
import { createFakeShell, type FakeShell } from '@/testing/fakeShell'
import { portEventId } from '@/device'
import { decodeGbk, encodeGbk } from '@/utils/codec'

export interface DeviceModel {
  shake: string[] // a, b, c, ...
  password: string
  groups: Record<string, string> // group name -> body after "getinfo:<name>"
  refuse: string[]
  /** Byte offsets at which each reply is cut into separate events. */
  splitAt: number[]
  /** Ms between the pieces of a reply, and before the first one. */
  delay: number
  silent: boolean
}

export const KY7M: DeviceModel = {
  shake: ['V1', '861234567890123', '司机卡终端', '1.0', 'KY7M2227', '0', 'OFF'],
  password: '123456',
  groups: { system: '#temp:36#runt:120', param: '#drivercard:1,张三,,,' },
  refuse: [],
  splitAt: [],
  delay: 0,
  silent: false,
}

export class FakeDevice {
  model: DeviceModel
  received: string[] = []
  /** The line is serial: a reply starts after the previous one has gone out. */
  private busyUntil = 0
  /** Pieces waiting to go out, in the order they were made. */
  private outbox: { at: number; send: () => void }[] = []
  private timer: ReturnType<typeof setTimeout> | null = null
  constructor(model: Partial<DeviceModel> = {}) {
    this.model = { ...KY7M, ...model, groups: { ...KY7M.groups, ...(model.groups ?? {}) } }
  }

  /** Replies to everything in `text` (whole frames only). */
  answer(text: string): string[] {
    const out: string[] = []
    for (const m of text.matchAll(/\*([^*]*)\*/g)) {
      const frame = m[1]
      this.received.push(frame)
      if (this.model.silent) continue
      const tokens = frame.split('#')
      let i = 0
      let pwd: string | null = null
      if (tokens[0].toLowerCase() === 'pwd') {
        pwd = tokens[1]
        i = 2
      }
      const items: string[] = []
      for (; i < tokens.length; i += 2) {
        const key = tokens[i].toLowerCase()
        const value = tokens[i + 1] ?? ''
        const needsPwd = this.model.shake[5] === '1' && !['shake', 'login'].includes(key)
        if ((needsPwd && pwd !== this.model.password) || this.model.refuse.includes(key)) items.push(`${key}:error`)
        else if (key === 'shake') items.push(`shake:${this.model.shake.join(',')}`)
        else if (key === 'login') items.push(`login:${value === this.model.password ? 'OK' : 'error'}`)
        else if (key === 'getinfo') {
          const body = this.model.groups[value]
          if (body !== undefined) out.push(`*getinfo:${value}${body}*`)
        } else if (key === 'tool') items.push('tool:OK')
        else items.push(`${key}:${value}`)
      }
      if (items.length) out.push(`*resp:OK#${items.join('#')}*`)
    }
    return out
  }

  /** The reply bytes cut at the model's offsets. */
  pieces(reply: string): number[][] {
    const bytes = Array.from(encodeGbk(reply))
    const cuts = [0, ...this.model.splitAt.filter((c) => c > 0 && c < bytes.length), bytes.length]
    const out: number[][] = []
    for (let k = 0; k + 1 < cuts.length; k++) out.push(bytes.slice(cuts[k], cuts[k + 1]))
    return out
  }

  /**
   * Sends the replies to `text` through `deliver`, piece by piece, always in
   * order: a timer per piece could fire out of order when the clock moves on
   * between setting them.
   */
  respond(text: string, deliver: (bytes: number[]) => void): void {
    let t = Math.max(Date.now(), this.busyUntil)
    for (const reply of this.answer(text)) {
      for (const piece of this.pieces(reply)) {
        t += this.model.delay
        this.outbox.push({ at: t, send: () => deliver(piece) })
      }
    }
    this.busyUntil = t
    this.schedule()
  }

  private schedule(): void {
    if (this.timer !== null || this.outbox.length === 0) return
    this.timer = setTimeout(() => {
      this.timer = null
      this.outbox.shift()!.send() // one piece per event, as a line delivers them
      this.schedule()
    }, Math.max(0, this.outbox[0].at - Date.now()))
  }
}

export interface SerialWorld {
  shell: FakeShell
  open: Set<string>
  maxOpen: number
  writes: { path: string; bytes: number[] }[]
  devices: Map<string, FakeDevice>
}

/** Serial ports behind a fake shell; `devices` maps a port path to its device. */
export function serialWorld(ports: unknown[], devices: Record<string, FakeDevice> = {}): SerialWorld {
  const world: SerialWorld = {
    shell: createFakeShell(),
    open: new Set(),
    maxOpen: 0,
    writes: [],
    devices: new Map(Object.entries(devices)),
  }
  const { shell } = world
  shell
    .handle('plugin:serialport|available_ports', () => ports)
    .handle('plugin:serialport|open', ({ path }) => {
      if (!ports.some((p: any) => p.port_name === path)) throw `Access serial port ${path} failed: No such file or directory`
      world.open.add(String(path))
      world.maxOpen = Math.max(world.maxOpen, world.open.size)
      return null
    })
    .handle('plugin:serialport|read', () => null)
    .handle('plugin:serialport|close', ({ path }) => {
      world.open.delete(String(path))
      return null
    })
    .handle('plugin:serialport|close_all', () => {
      world.open.clear()
      return null
    })
    .handle('plugin:serialport|write', ({ path, value }) => {
      const bytes = Array.from(new TextEncoder().encode(String(value)))
      return write(String(path), bytes)
    })
    .handle('plugin:serialport|write_binary', ({ path, value }) => write(String(path), value as number[]))
    .handle('plugin:log|log', () => null)
  function write(path: string, bytes: number[]): number {
    world.writes.push({ path, bytes })
    const device = world.devices.get(path)
    device?.respond(decodeGbk(bytes), (piece) => {
      if (world.open.has(path)) shell.dispatch(`plugin-serialport-read-${portEventId(path)}`, piece)
    })
    return bytes.length
  }
  return world
}

export function usbPort(name: string, vid = 0x1a86, pid = 0x7523) {
  return { port_name: name, port_type: { UsbPort: { vid, pid, serial_number: null, manufacturer: null, product: null } } }
}

export interface TcpWorld {
  shell: FakeShell
  sent: number[][]
  connected: boolean
  created: Record<string, unknown> | null
  device: FakeDevice
  refuseConnect: boolean
}

/** The TCP client service behind a fake shell, with a device at the far end. */
export function tcpWorld(device = new FakeDevice()): TcpWorld {
  const world: TcpWorld = { shell: createFakeShell(), sent: [], connected: false, created: null, device, refuseConnect: false }
  const ok = (data: unknown = null) => ({ code: 0, message: 'ok', data })
  world.shell
    .handle('plugin:socket|get_tcp_client_status', () =>
      ok({ exists: world.created !== null, state: world.connected ? 'connected' : 'disconnected', config: null }),
    )
    .handle('plugin:socket|create_tcp_client', ({ payload }) => {
      world.created = payload as Record<string, unknown>
      return ok()
    })
    .handle('plugin:socket|connect_tcp_client', () => {
      if (!world.created) return Promise.reject({ code: 404, message: 'TCP client not found', data: null })
      if (world.refuseConnect) return Promise.reject({ code: 503, message: 'Connection refused', data: null })
      world.connected = true
      return ok()
    })
    .handle('plugin:socket|disconnect_tcp_client', () => {
      world.connected = false
      return ok()
    })
    .handle('plugin:socket|destroy_tcp_client', () => {
      world.created = null
      world.connected = false
      return ok()
    })
    .handle('plugin:socket|emit_tcp_client', ({ data }) => {
      const bytes = data as number[]
      world.sent.push(bytes)
      world.device.respond(decodeGbk(bytes), (piece) => world.shell.dispatch('socket://data', { data: piece }))
      return ok()
    })
    .handle('plugin:log|log', () => null)
  return world
}
