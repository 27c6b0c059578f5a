// Text keys of the generated definitions and the words behind them. A field's
// text lives either in its model's own namespace (when the model has a text
// folder and the group keeps that parameter's texts there) or in the shared
// `config-param` group.

/** Parameters whose texts a group keeps in the model's own namespace. */
export const OWN_TEXT_KEYS = {
  video: ['overspeed', 'harsha', 'harshb', 'sharpt', 'lowv', 'heart', 'reint', 'pronum', 'sos', 'chnnum', 'audioin', 'audioout', 'micen',
    'spkvol', 'sdt', 'welvoice', 'humanoid', 'aidemosw', 'aishownsw', 'aisimulatespeed', 'camsup', 'vres', 'avshow', 'scene', 'resolution'],
  debug: ['workmode', 'heart', 'reint', 'overspeed', 'harsha', 'harshb', 'sharpt', 'lowv', 'pronum', 'sos'],
  work: ['workmode', 'heart'],
  report: ['reint', 'flymode'],
  mileage: ['agps', 'autocall', 'mileage', 'motion', 'turnsw', 'heart', 'overspeed', 'sosa', 'shakea', 'lowv', 'powa', 'alarmMode', 'alarm'],
  driver: ['drivercard'],
  others: ['flightmode', 'shakea', 'shifta', 'overspeed', 'reint'],
}

/**
 * Collects the words of every text key the definitions use: namespace ("" for
 * the shared group) -> "kind.path" -> {en, zh}.
 */
export class TextRegistry {
  constructor() {
    /** @type {Map<string, Map<string, {en: string, zh?: string}>>} */
    this.byNs = new Map()
  }

  add(ns, kindPath, en, zh) {
    if (typeof en !== 'string' || en === '') throw new Error(`no English text for ${ns || 'config-param'}:${kindPath}`)
    let table = this.byNs.get(ns)
    if (!table) this.byNs.set(ns, (table = new Map()))
    const had = table.get(kindPath)
    if (had && (had.en !== en || (zh !== undefined && had.zh !== undefined && had.zh !== zh))) {
      throw new Error(`two texts for ${ns || 'config-param'}:${kindPath}: "${had.en}" and "${en}"`)
    }
    table.set(kindPath, { en, zh: zh ?? had?.zh })
  }
}

/** Turns "kind.path" entries into the nested records of a text file. */
export function nest(entries) {
  const out = {}
  for (const [path, text] of entries) {
    const steps = path.split('.')
    let cur = out
    for (const step of steps.slice(0, -1)) {
      if (typeof cur[step] === 'string') throw new Error(`text ${path} lies below a text`)
      cur = cur[step] ??= {}
    }
    const last = steps[steps.length - 1]
    if (typeof cur[last] === 'object') throw new Error(`text ${path} replaces a group of texts`)
    cur[last] = text
  }
  return sortDeep(out)
}

function sortDeep(v) {
  if (typeof v !== 'object' || v === null) return v
  const out = {}
  for (const k of Object.keys(v).sort()) out[k] = sortDeep(v[k])
  return out
}
