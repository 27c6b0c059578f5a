// The codec registry: loads the command codec modules, keeps the codecs of
// the connected model, and gives the window's frame codec (`command`).
import { logger } from '@/utils/logger'
import { getErrorMessage } from '@/utils/common'
import { protocol } from '../protocol'
import { useDeviceStore } from '../deviceStore'
import { parseParamValue } from './commandUtils'
import type { CommandCodec, FieldRecord, KeyOption } from './types'
import {
  buildExportFrames,
  buildRequest,
  dynamicData,
  parseDeviceRequest,
  parseImport,
  parseInfo,
  parseResponse,
  type ParseResult,
  type SessionSource,
} from './frameCodec'
import { parseCameraPictures } from './camera'

/** The codec registry could not be started (or has not been yet). */
export class CodecRegistryError extends Error {
  constructor(message: string) {
    super(message)
    this.name = 'CodecRegistryError'
  }
}

type ModuleLoader = () => Promise<unknown>

/**
 * The codec modules built into the page, all in one chunk: loading it is one
 * request, made when the registry starts.
 */
async function builtinModules(): Promise<Record<string, ModuleLoader>> {
  const table = (await import('./modules')).default
  return Object.fromEntries(Object.entries(table).map(([path, factory]) => [path, async () => factory]))
}

const defaultSession: SessionSource = {
  hasAuth: () => {
    try {
      return useDeviceStore().hasAuth
    } catch {
      return false // no store instance (before the page has started)
    }
  },
  password: () => {
    try {
      return useDeviceStore().password
    } catch {
      return ''
    }
  },
}

export class CommandRegistry {
  _commands: Record<string, Record<string, CommandCodec>> = {}
  _data: Record<string, CommandCodec> = {}
  _version = ''
  private modules: () => Record<string, ModuleLoader> | Promise<Record<string, ModuleLoader>>
  private session: SessionSource
  private definition: () => unknown
  private starting: Promise<Record<string, Record<string, CommandCodec>>> | null = null
  private startError: unknown = null
  private started = false

  constructor(
    options: {
      modules?: () => Record<string, ModuleLoader> | Promise<Record<string, ModuleLoader>>
      session?: SessionSource
      /** The current model definition (the protocol registry's by default). */
      definition?: () => unknown
    } = {},
  ) {
    this.modules = options.modules ?? builtinModules
    this.session = options.session ?? defaultSession
    this.definition = options.definition ?? (() => protocol.data)
  }

  get data(): Record<string, CommandCodec> {
    return this._data
  }
  get commands(): Record<string, Record<string, CommandCodec>> {
    return this._commands
  }
  get version(): string {
    return this._version
  }
  /** Whether the codecs are registered. */
  get ready(): boolean {
    return this.started
  }

  setSession(session: SessionSource): void {
    this.session = session
  }

  /** Loads and registers every codec module; all or nothing. */
  init(): Promise<Record<string, Record<string, CommandCodec>>> {
    this.starting = (async () => {
      let entries: [string, ModuleLoader][] = []
      let factories: unknown[]
      try {
        entries = Object.entries(await this.modules())
        factories = await Promise.all(entries.map(([, load]) => load()))
      } catch (e) {
        this.startError = e
        logger.error('Failed to register command codecs:', e)
        throw new CodecRegistryError(`Command codecs could not be loaded: ${getErrorMessage(e)}`)
      }
      const all: Record<string, Record<string, CommandCodec>> = {}
      const pairs: [string, CommandCodec][] = []
      try {
        entries.forEach(([path, ], i) => {
          const parts = path.split('/')
          const folder = parts[parts.length - 2].toLowerCase()
          const factory = factories[i]
          if (typeof factory !== 'function') throw new Error(`${path} gives no codec`)
          const codec = factory() as CommandCodec
          if (!codec || typeof codec.id !== 'string') throw new Error(`${path} gives a codec without id`)
          ;(all[folder] ??= {})[codec.id] = codec
          pairs.push([folder, codec])
        })
      } catch (e) {
        this.startError = e
        logger.error('Failed to register command codecs:', e)
        throw new CodecRegistryError(`Command codecs could not be loaded: ${getErrorMessage(e)}`)
      }
      this._commands = all
      logger.debug('globModules: ', pairs.map(([f, c]) => `${f}/${c.id}`), this._commands)
      this._data = this._commands.common ?? {}
      if (this._version) this.setVersion(this._version)
      logger.debug('command instance: ', this._data)
      this.started = true
      this.startError = null
      return this._commands
    })()
    return this.starting
  }

  /**
   * Waits for the codecs to be registered (starting the registration when
   * nobody has); fails clearly when they could not be.
   */
  async whenReady(): Promise<void> {
    if (this.started) return
    if (!this.starting) this.init().catch(() => undefined)
    try {
      await this.starting
    } catch (e) {
      throw e instanceof CodecRegistryError ? e : new CodecRegistryError(getErrorMessage(e))
    }
  }

  private assertReady(): void {
    if (this.started) return
    if (this.startError !== null) {
      throw new CodecRegistryError(`Command codecs could not be loaded: ${getErrorMessage(this.startError)}`)
    }
    throw new CodecRegistryError('Command codecs are not registered yet')
  }

  setVersion(code: string): Record<string, CommandCodec> {
    const key = String(code).toLowerCase()
    this._version = key
    this._data = { ...(this._commands.common ?? {}), ...(this._commands[key] ?? {}) }
    return this._data
  }

  private keyOption(kind: 'save' | 'export', key: string): KeyOption | undefined {
    const def = this.definition() as any
    return def?.commands?.[kind]?.valueKeys?.[key]
  }

  /**
   * The request frame. Refuses values that would break the frame.
   *
   * The handshake (a frame of the `shake` item alone) never carries the
   * session password: the port scan sends it to every port it probes. When
   * the device needs the password item, the handshake carries it empty.
   */
  getRequest(value: unknown, options: { hasAuth?: boolean } = {}): string {
    this.assertReady()
    const withAuth = (options.hasAuth ?? true) && this.session.hasAuth()
    return buildRequest(value, {
      codecs: this._data,
      session: withAuth ? this.session : null,
      keyOption: (key) => this.keyOption('save', key),
    })
  }

  /** One frame per exported key, in the value's key order, without the password item. */
  getExportRequest(value: unknown, keys?: string[] | null): string[] {
    this.assertReady()
    return buildExportFrames(value, keys, this._data, (key) => this.keyOption('export', key))
  }

  parseResponse(options: Parameters<typeof parseResponse>[1]): ParseResult {
    return parseResponse(this._data, options)
  }

  parseInfo(options: { data?: string }): Record<string, Record<string, any>> {
    return parseInfo(this._data, options)
  }

  /** `quiet`: no debug records of the parse (for a caller that parses many requests a second). */
  parseDeviceRequest(options: Parameters<typeof parseDeviceRequest>[1]): ParseResult {
    return parseDeviceRequest(this._data, options)
  }

  parseCameraImageResponse(options: Parameters<typeof parseCameraPictures>[0]): ParseResult {
    return parseCameraPictures(options)
  }

  parseImportResponse(options: { data?: string } = {}): ReturnType<typeof parseImport> {
    return parseImport(this._data, options)
  }

  parseParamValue(options: { value?: string; separators?: string[] } = {}): FieldRecord {
    return parseParamValue(options)
  }

  getDynamicData(text: string): Record<string, string> {
    return dynamicData(text)
  }
}

/** The window's frame codec. */
export const command = new CommandRegistry()

/** Starts the codec registry at page load; a failure is logged and requests fail clearly. */
export function startCommandRegistry(registry: CommandRegistry = command): Promise<void> {
  return registry.init().then(
    () => undefined,
    () => undefined, // logged by init; whenReady() reports it to every request
  )
}
