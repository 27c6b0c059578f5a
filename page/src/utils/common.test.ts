// @vitest-environment node
import { describe, expect, it } from 'vitest'
import { reactive } from 'vue'
import { deepCopy, deleteAt, getAt, readonlyCopy, setAt } from './common'

describe('value paths', () => {
  it.each([
    ['a.b', { a: { b: 1 } }, 1],
    ['list[1].x', { list: [{ x: 0 }, { x: 2 }] }, 2],
    ['list.1.x', { list: [{ x: 0 }, { x: 2 }] }, 2],
    ['a.missing.deeper', { a: {} }, undefined],
    ['a.b', { a: 'text' }, undefined],
  ])('%s is read through records and lists', (path, target, value) => {
    expect(getAt(target, path)).toEqual(value)
  })

  it('creates missing levels as records and keeps lists on the way', () => {
    const target: Record<string, any> = { list: [{ x: 0 }, { x: 1 }] }
    setAt(target, 'list[1].x', 5)
    setAt(target, 'new.0.y', 'z') // a numeric key on a missing level makes a record
    expect(target).toEqual({ list: [{ x: 0 }, { x: 5 }], new: { 0: { y: 'z' } } })
    expect(Array.isArray(target.list)).toBe(true)
    deleteAt(target, 'list[0].x')
    deleteAt(target, 'nothing.here')
    expect(target.list[0]).toEqual({})
  })
})

describe('copies', () => {
  it('copy plain data, reading through reactive wrappers; an entry holding nothing keeps its place', () => {
    const source = reactive({ a: { b: [1, 'x'] }, gone: undefined as unknown, fn: () => 1, at: new Date(0) })
    const copy = deepCopy(source)
    expect(copy).toEqual({ a: { b: [1, 'x'] }, gone: undefined, at: '1970-01-01T00:00:00.000Z' })
    expect(Object.keys(copy)).toEqual(['a', 'gone', 'at'])
    copy.a.b.push(2)
    expect(source.a.b).toEqual([1, 'x'])
    expect(deepCopy(undefined)).toBeUndefined()
    // A device row numbers its positions; the empty ones stay in the copy.
    const row = { 1: 'FCW', 2: '1', 3: undefined, 8: undefined }
    expect(Object.keys(deepCopy(row))).toEqual(['1', '2', '3', '8'])
    const loop: Record<string, unknown> = {}
    loop.self = loop
    expect(() => deepCopy(loop)).toThrow(TypeError)
  })

  it('a read-only copy cannot be changed at any depth', () => {
    const copy = readonlyCopy({ logo: { data: 'x' } })
    expect(() => {
      ;(copy.logo as { data: string }).data = 'y'
    }).toThrow()
  })
})
