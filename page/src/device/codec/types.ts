// Shapes shared by the frame codec and its command codec modules.

/** What a parser makes of one value: `str` the whole text, `a`, `b`, ... its parts. */
export type FieldRecord = Record<string, any>

/** How the model definition says a parameter is encoded. */
export interface KeyOption {
  /** Number of fields the frame carries (a up to the len-th letter). */
  len?: number
  /** Fields whose value is always replaced by the given text. */
  mustVal?: Record<string, string>
}

/** Options handed to the fallback codec `_common`. */
export interface CommonRequestOptions {
  item: unknown
  key: string
  keyOption?: KeyOption
}

/** One command codec: only `id` is required. */
export interface CommandCodec {
  id: string
  description?: string
  request?: (value: any) => string | null | undefined
  exportRequest?: (value: any) => string | null | undefined
  parse?: (value: string) => FieldRecord | null | undefined
  importParse?: (value: string) => FieldRecord | null | undefined
  /** Only on "getinfo": how each key's value is split in information groups. */
  separator?: Record<string, string[]>
}

/** A codec module's default export. */
export type CodecFactory = () => CommandCodec
