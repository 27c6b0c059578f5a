// @vitest-environment node
import { describe, expect, it } from 'vitest'
import { createStreamDecoder, decodeGbk, encodeGbk, encodeText, EncodeError } from './codec'

describe('GBK codec', () => {
  it('round-trips mixed text through the table and the decoder', () => {
    const text = '*123456#getinfo:imei,设备名称€,àé·—“引号”#*'
    expect(decodeGbk(encodeGbk(text))).toBe(text)
  })

  it('encodes known characters to their GBK bytes', () => {
    expect(Array.from(encodeGbk('你好A'))).toEqual([0xc4, 0xe3, 0xba, 0xc3, 0x41])
    expect(Array.from(encodeGbk('€'))).toEqual([0x80])
  })

  it('is the exact inverse of the decoder over every two-byte sequence', () => {
    const decoder = new TextDecoder('gbk', { fatal: true })
    let checked = 0
    for (let lead = 0x81; lead <= 0xfe; lead += 1) {
      for (let trail = 0x40; trail <= 0xfe; trail += 1) {
        if (trail === 0x7f) continue
        let s: string
        try {
          s = decoder.decode(Uint8Array.of(lead, trail))
        } catch {
          continue
        }
        // Whatever byte pair the table picks, it must decode to the same text.
        expect(decodeGbk(encodeGbk(s))).toBe(s)
        checked += 1
      }
    }
    expect(checked).toBeGreaterThan(20000)
  })

  it('fails clearly on a character GBK cannot carry', () => {
    expect(() => encodeGbk('ok😀')).toThrow(EncodeError)
    expect(() => encodeGbk('ok😀')).toThrow(/U\+1F600/)
  })

  it('encodes by label', () => {
    expect(Array.from(encodeText('é', 'utf-8'))).toEqual([0xc3, 0xa9])
    expect(Array.from(encodeText('中', 'GBK'))).toEqual([0xd6, 0xd0])
    expect(() => encodeText('x', 'latin-9000')).toThrow(/Unsupported encoding/)
  })
})

describe('streaming decoder', () => {
  it.each([
    ['gbk', encodeGbk('设备在线')],
    ['utf-8', new TextEncoder().encode('设备在线')],
  ])('joins a %s character split across chunks', (label, bytes) => {
    const d = createStreamDecoder(label)
    const all = Array.from(bytes)
    // split inside the second character
    const parts = [all.slice(0, 3), all.slice(3, 5), all.slice(5)]
    const out = parts.map((p) => d.push(p)).join('') + d.flush()
    expect(out).toBe('设备在线')
    expect(out).not.toContain('\ufffd')
  })

  it('turns a character left unfinished at the end into a replacement character', () => {
    const d = createStreamDecoder('gbk')
    expect(d.push([0x41, 0xc4])).toBe('A')
    expect(d.flush()).toBe('\ufffd')
  })

  it('throws for an unknown label', () => {
    expect(() => createStreamDecoder('no-such-encoding')).toThrow()
  })
})
