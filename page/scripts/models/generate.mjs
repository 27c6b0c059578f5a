#!/usr/bin/env node
// Writes the generated model definitions and texts into page/src.
//   node scripts/models/generate.mjs           write the files
//   node scripts/models/generate.mjs --check   exit 1 when a file differs
import { mkdirSync, readFileSync, writeFileSync } from 'node:fs'
import { dirname, join } from 'node:path'
import { fileURLToPath } from 'node:url'
import { buildAll } from './build.mjs'

const src = join(dirname(fileURLToPath(import.meta.url)), '..', '..', 'src')
const check = process.argv.includes('--check')
const files = buildAll()
let stale = 0
for (const [path, text] of Object.entries(files)) {
  const target = join(src, path)
  let old = null
  try {
    old = readFileSync(target, 'utf8')
  } catch {
    /* a new file */
  }
  if (old === text) continue
  stale++
  if (check) console.error(`out of date: src/${path}`)
  else {
    mkdirSync(dirname(target), { recursive: true })
    writeFileSync(target, text)
  }
}
if (check && stale > 0) process.exit(1)
console.log(check ? `${Object.keys(files).length} generated files are up to date` : `${stale} of ${Object.keys(files).length} files written`)
