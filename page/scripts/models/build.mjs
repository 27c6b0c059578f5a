// Builds every generated file: the model definitions (protocols/<CODE>.json)
// and the texts they name (lang/<folder>/<locale>.json, lang/config-param/).
import { HAND_WRITTEN, MODELS, TEXT_FOLDERS } from './models.mjs'
import { buildDefinition, componentTexts } from './templates.mjs'
import { TextRegistry, nest } from './texts.mjs'

const json = (value) => `${JSON.stringify(value, null, 2)}\n`

const WIDTH = 120

/** One-line JSON with a blank after each colon and comma, and inside braces. */
function inline(value) {
  if (typeof value !== 'object' || value === null) return JSON.stringify(value)
  if (Array.isArray(value)) return `[${value.map(inline).join(', ')}]`
  const keys = Object.keys(value).filter((k) => value[k] !== undefined)
  return keys.length === 0 ? '{}' : `{ ${keys.map((k) => `${JSON.stringify(k)}: ${inline(value[k])}`).join(', ')} }`
}

/** JSON with two-space indentation; a record or list that fits on its line stays on it. */
export function compactJson(value, indent = '') {
  const flat = inline(value)
  if (typeof value !== 'object' || value === null || flat.length + indent.length <= WIDTH) return flat
  const inner = `${indent}  `
  if (Array.isArray(value)) {
    if (value.length === 0) return '[]'
    return `[\n${value.map((v) => inner + compactJson(v, inner)).join(',\n')}\n${indent}]`
  }
  const keys = Object.keys(value).filter((k) => value[k] !== undefined)
  if (keys.length === 0) return '{}'
  return `{\n${keys.map((k) => `${inner}${JSON.stringify(k)}: ${compactJson(value[k], inner)}`).join(',\n')}\n${indent}}`
}

function folderTexts(ns, split, table, pick) {
  const entries = [...(table?.entries() ?? [])].map(([path, words]) => [path, pick(words)]).filter(([, text]) => text !== undefined)
  if (!split) return { [ns]: nest(entries) }
  const out = {}
  for (const kind of ['container', 'options', 'param']) {
    const own = entries.filter(([p]) => p.startsWith(`${kind}.`)).map(([p, t]) => [p.slice(kind.length + 1), t])
    if (own.length > 0) out[`${ns}_${kind}`] = nest(own)
  }
  return out
}

/**
 * Everything the generator writes, relative to page/src: path -> file text.
 * The definitions written by hand are not among them.
 */
export function buildAll() {
  const registry = new TextRegistry()
  componentTexts(registry)
  const files = {}
  for (const model of MODELS) {
    if (HAND_WRITTEN.includes(model.code)) continue
    files[`protocols/${model.code}.json`] = `${compactJson(buildDefinition(model, registry))}\n`
  }
  for (const [folder, { ns, split, zh }] of Object.entries(TEXT_FOLDERS)) {
    const table = registry.byNs.get(ns)
    const en = folderTexts(ns, split, table, (w) => w.en)
    // A folder whose model uses shared texts only still owns its namespace.
    if (!table) en[ns] = { container: {} }
    files[`lang/${folder}/en.json`] = json(en)
    if (zh) {
      const chinese = folderTexts(ns, split, table, zh === 'zh-cn-english' ? (w) => w.en : (w) => w.zh)
      files[`lang/${folder}/${zh === 'zh' ? 'zh' : 'zh-cn'}.json`] = json(chinese)
    }
  }
  const shared = [...registry.byNs.get('').entries()]
  files['lang/config-param/en.json'] = json(nest(shared.map(([p, w]) => [p, w.en])))
  files['lang/config-param/zh-cn.json'] = json(
    nest(shared.filter(([p, w]) => p.startsWith('options.alarmRepat.') && w.zh).map(([p, w]) => [p, w.zh])),
  )
  return files
}

/** Generated folders and files, for finding ones left over from an earlier generation. */
export function generatedFolders() {
  return Object.keys(TEXT_FOLDERS)
}
