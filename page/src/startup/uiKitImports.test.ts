// @vitest-environment node
// The UI kit reaches the first screen only in the pieces its modules name: a
// module that loads the kit as a whole (a dynamic import of 'element-plus',
// or a namespace import) puts every component of it in the start-up script.
import { describe, expect, it } from 'vitest'
import { readdirSync, readFileSync, statSync } from 'node:fs'
import { join, relative } from 'node:path'

const SRC = join(process.cwd(), 'src')
const WHOLE_KIT = [/import\(\s*['"]element-plus['"]\s*\)/, /import\s+\*\s+as\s+\w+\s+from\s+['"]element-plus['"]/]

function sources(dir: string): string[] {
  return readdirSync(dir).flatMap((name) => {
    const path = join(dir, name)
    if (statSync(path).isDirectory()) return sources(path)
    return /\.(ts|vue)$/.test(name) && !/\.test\.ts$/.test(name) ? [path] : []
  })
}

describe('start-up', () => {
  it('no page module loads the UI kit as a whole', () => {
    const files = sources(SRC)
    expect(files.length).toBeGreaterThan(50)
    const offenders = files.filter((f) => WHOLE_KIT.some((re) => re.test(readFileSync(f, 'utf8')))).map((f) => relative(SRC, f))
    expect(offenders).toEqual([])
  })
})
