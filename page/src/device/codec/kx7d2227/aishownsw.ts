// AI drawing switches: four (or more) "on"/"off" values; anything but "on" is "off".
import { isRecord } from '../commandUtils'
import type { CommandCodec } from '../types'

function request(value: unknown): string {
  try {
    const merged: Record<string, unknown> = { a: 'off', b: 'off', c: 'off', d: 'off', ...(isRecord(value) ? value : {}) }
    delete merged.str
    const first = ['a', 'b', 'c', 'd']
    const keys = [...first, ...Object.keys(merged).filter((k) => !first.includes(k))]
    return `aishownsw#${keys.map((k) => (merged[k] === 'on' ? 'on' : 'off')).join(',')}`
  } catch {
    return 'aishownsw#off,off,off,off'
  }
}

export default (): CommandCodec => ({ id: 'aishownsw', description: '设置算法画框开关', request })
