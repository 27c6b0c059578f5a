// Text codecs for device traffic. Received bytes are decoded with one streaming
// decoder per subscription, so a multi-byte character split across two chunks
// is joined again. GBK text is encoded with a table that is the exact inverse
// of the platform's GBK decoder.

export type ByteInput = Uint8Array | ArrayLike<number> | ArrayBuffer

export function toBytes(data: ByteInput): Uint8Array {
  if (data instanceof Uint8Array) return data
  if (data instanceof ArrayBuffer) return new Uint8Array(data)
  return Uint8Array.from(data as ArrayLike<number>)
}

export interface StreamDecoder {
  /** Decodes one chunk; bytes of an unfinished character are kept for the next chunk. */
  push(chunk: ByteInput): string
  /** Ends the stream: a character left unfinished becomes a replacement character. */
  flush(): string
}

/** Makes a streaming decoder; throws (RangeError) when the label has no decoder. */
export function createStreamDecoder(label: string): StreamDecoder {
  const decoder = new TextDecoder(label)
  return {
    push: (chunk) => decoder.decode(toBytes(chunk), { stream: true }),
    flush: () => decoder.decode(),
  }
}

const utf8 = new TextEncoder()
export function encodeUtf8(text: string): Uint8Array {
  return utf8.encode(text)
}

let gbkTable: Map<number, number> | null = null

/** Code point -> GBK bytes (one or two, packed as b1 << 8 | b2), built from the decoder. */
function buildGbkTable(): Map<number, number> {
  const table = new Map<number, number>()
  const decoder = new TextDecoder('gbk', { fatal: true })
  const pair = new Uint8Array(2)
  const one = new Uint8Array(1)
  for (let b = 0; b < 0x100; b++) {
    one[0] = b
    try {
      const s = decoder.decode(one)
      const cp = s.codePointAt(0)
      if (s.length === 1 && cp !== undefined && !table.has(cp)) table.set(cp, b)
    } catch {
      /* not a single-byte character */
    }
  }
  for (let lead = 0x81; lead <= 0xfe; lead++) {
    for (let trail = 0x40; trail <= 0xfe; trail++) {
      if (trail === 0x7f) continue
      pair[0] = lead
      pair[1] = trail
      let s: string
      try {
        s = decoder.decode(pair)
      } catch {
        continue
      }
      const cp = s.codePointAt(0)
      if (cp === undefined || s.length !== (cp > 0xffff ? 2 : 1)) continue
      if (!table.has(cp)) table.set(cp, (lead << 8) | trail)
    }
  }
  return table
}

export class EncodeError extends Error {
  constructor(message: string) {
    super(message)
    this.name = 'EncodeError'
  }
}

/** The first character of a text that GBK cannot carry; undefined when it carries all of it. */
export function gbkUncarried(text: string): string | undefined {
  if (!gbkTable) gbkTable = buildGbkTable()
  for (const ch of text) {
    const cp = ch.codePointAt(0)!
    if (cp >= 0x80 && !gbkTable.has(cp)) return ch
  }
  return undefined
}

/** Encodes text as GBK; a character GBK cannot carry fails with a clear error. */
export function encodeGbk(text: string): Uint8Array {
  if (!gbkTable) gbkTable = buildGbkTable()
  const out: number[] = []
  for (const ch of text) {
    const cp = ch.codePointAt(0)!
    if (cp < 0x80) {
      out.push(cp)
      continue
    }
    const v = gbkTable.get(cp)
    if (v === undefined) {
      throw new EncodeError(
        `Character "${ch}" (U+${cp.toString(16).toUpperCase().padStart(4, '0')}) cannot be encoded as GBK`,
      )
    }
    if (v > 0xff) out.push(v >> 8, v & 0xff)
    else out.push(v)
  }
  return Uint8Array.from(out)
}

export function decodeGbk(bytes: ByteInput): string {
  return new TextDecoder('gbk').decode(toBytes(bytes))
}

/** Encodes text with the named encoding ("gbk" or "utf-8"). */
export function encodeText(text: string, encoding = 'utf-8'): Uint8Array {
  const label = encoding.toLowerCase()
  if (label === 'gbk' || label === 'gb2312') return encodeGbk(text)
  if (label === 'utf-8' || label === 'utf8') return encodeUtf8(text)
  throw new EncodeError(`Unsupported encoding: ${encoding}`)
}
