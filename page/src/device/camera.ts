// Camera pictures: the device's check value and the removal of its escapes.

/**
 * The check value of a camera picture over its bytes as received (still
 * escaped): a 32-bit register, shifted bit by bit and combined with 0x1021,
 * never cut to 16 bits between steps; the result masked with 0x7FFFFFFF.
 */
export function cameraCrc(bytes: ArrayLike<number>): number {
  let reg = 0
  for (let i = 0; i < bytes.length; i++) {
    const byte = bytes[i]
    for (let bit = 0x80; bit !== 0; bit >>= 1) {
      reg = reg & 0x8000 ? ((reg << 1) ^ 0x1021) | 0 : (reg << 1) | 0
      if (byte & bit) reg ^= 0x1021
    }
  }
  return reg & 0x7fffffff
}

/** 0x08 0x01 → 0x08, 0x08 0x02 → "*", 0x08 0x03 → "#"; any other pair and a last lone 0x08 stay. */
export function unescapeCameraBytes(bytes: ArrayLike<number>): Uint8Array {
  const out: number[] = []
  for (let i = 0; i < bytes.length; i++) {
    const b = bytes[i]
    if (b === 0x08 && i + 1 < bytes.length) {
      const next = bytes[i + 1]
      const plain = next === 0x01 ? 0x08 : next === 0x02 ? 0x2a : next === 0x03 ? 0x23 : -1
      out.push(...(plain >= 0 ? [plain] : [b, next]))
      i++
      continue
    }
    out.push(b)
  }
  return Uint8Array.from(out)
}
