// @vitest-environment node
// The JSON schema that every model definition names in "$schema": it exists,
// admits every carried definition's keys, and agrees with the format checker.
import { describe, expect, it } from 'vitest'
import { readFileSync } from 'node:fs'
import { dirname, resolve } from 'node:path'
import { MENU_IDS, TOP_BAR_ACTION_IDS } from '@/protocols/format'

// The page's tests run from the page folder.
const protocolsDir = resolve(process.cwd(), 'src/protocols')
const files = import.meta.glob('@/protocols/*.json', { eager: true, import: 'default' }) as Record<string, any>

describe('definition schema', () => {
  it('is where every definition says it is, and admits every definition\u2019s keys', () => {
    const named = new Set(Object.values(files).map((d) => d.$schema))
    expect([...named]).toHaveLength(1)
    const path = resolve(protocolsDir, [...named][0])
    const schema = JSON.parse(readFileSync(path, 'utf8'))
    expect(dirname(path)).toBe(resolve(protocolsDir, '..'))
    expect(schema.additionalProperties).toBe(false)
    for (const [file, def] of Object.entries(files)) {
      const unknown = Object.keys(def).filter((k) => !(k in schema.properties))
      expect(unknown, file).toEqual([])
      expect(def.version, file).toMatch(new RegExp(schema.properties.version.pattern))
    }
    // The lists it allows are the checker's own.
    expect(schema.properties.menu.properties.items.items.properties.id.enum).toEqual(MENU_IDS)
    expect(schema.properties.topBar.properties.items.items.properties.value.enum).toEqual(TOP_BAR_ACTION_IDS)
  })
})
