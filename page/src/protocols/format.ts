// The model definition format: one JSON document per device model,
// protocols/<CODE>.json. Everything that differs between models is data here.

export type Rec = Record<string, any>

export interface Condition {
  type: 'include' | 'exclude' | 'maxEqualValueKey' | 'default' | string
  value?: string[]
  valueKey?: string
}

export interface HookCall {
  type: string
  params?: unknown[]
}

export type HookPhase = 'preread' | 'prechange' | 'postchange' | 'postclick' | 'validate'

export interface Hooks {
  preread?: HookCall[]
  prechange?: HookCall[]
  postchange?: HookCall[]
  postclick?: HookCall[]
  validate?: HookCall[]
  checkDisabled?: Condition[]
}

export interface Tips {
  title?: string
  content?: string
  disabled?: boolean
  isIcon?: boolean
}

/** An entry of an information card. */
export interface InfoEntry {
  id: string
  type: 'text' | 'avatar' | 'tcp' | string
  label?: string
  valueKey?: string
  hooks?: Pick<Hooks, 'preread'>
  options?: { label: string; value: string }[]
  color?: Record<string, string>
  isCopy?: boolean
  tips?: { disabled?: boolean }
  suffix?: string
  slice?: string
  attrs?: Rec
  contentAttrs?: Rec
  labelAttrs?: Rec
}

export interface InfoCard {
  id: string
  type: 'common' | string
  label: string
  attrs?: Rec
  contentClassName?: string
  items: InfoEntry[]
}

/** A field of a parameter container. */
export interface Field {
  id: string
  type: string
  valueKey?: string
  label?: string
  tips?: Tips
  attrs?: Rec
  labelAttrs?: Rec
  contentAttrs?: Rec
  hooks?: Hooks
  dependentRequired?: Condition[]
  componentType?: 'div' | string
  style?: Rec
  value?: string
}

export interface Container {
  id: string
  componentAttrs: {
    type: 'base' | 'aipas-dynamic' | 'video-ioshow' | 'camera' | string
    label: string
    tips?: Tips
    validateStatus?: string[]
    style?: Rec
    chnnum?: number
    chnnumType?: string
    labelRaw?: boolean
  }
  formAttrs?: Rec
  items: Field[]
}

export interface Layout<T> {
  attrs?: Rec
  items: T[]
}

export interface LoadCommand {
  command: string
  type: 'info' | 'param' | 'dynamic' | 'command' | string
}

export interface KeyOption {
  len?: number
  mustVal?: Record<string, string>
}

export interface ModelDefinition {
  $schema?: string
  /** The model code in capitals, as the device reports it in field e. */
  version: string
  info?: Layout<InfoCard>
  param?: Layout<Container>
  ai?: Layout<Container>
  video?: Layout<Container>
  camera?: Layout<Container>
  alarm?: Layout<Container>
  menu?: { items: { id: string }[] }
  topBar?: { items: { value: string }[] }
  commands?: {
    load?: { commands?: LoadCommand[]; options?: { timeout?: number; interval?: number; pollInterval?: number } }
    save?: { valueKeys?: Record<string, KeyOption>; options?: { timeout?: number; interval?: number } }
    export?: { valueKeys?: Record<string, KeyOption> }
    restart?: { options?: { timeout?: number; interval?: number; retries?: number } }
    restore?: { options?: { timeout?: number; interval?: number; retries?: number }; type?: number }
  }
  restore?: { type?: number }
  url?: { product?: string; sms?: string }
  debugBar?: { items: Rec[] }
}

export const MENU_IDS = ['info', 'param', 'ai', 'video', 'alarm', 'camera', 'command', 'logs']
/** The action ids a definition may list in its top bar (its buttons: TOP_BAR_BUTTONS of local/actions.ts). */
export const TOP_BAR_ACTION_IDS = ['loadDevice', 'saveDevice', 'saveFile', 'loadFile', 'restart', 'restore', 'fdisk']
const LOAD_TYPES = ['info', 'param', 'dynamic']
const LAYOUTS = ['param', 'ai', 'video', 'camera', 'alarm'] as const
const HOOK_PHASES = ['preread', 'prechange', 'postchange', 'postclick', 'validate', 'checkDisabled']

function isRec(v: unknown): v is Rec {
  return typeof v === 'object' && v !== null && !Array.isArray(v)
}

/**
 * Checks a definition against this format; gives one line per problem (none:
 * the definition is sound). Used by the tests of every carried definition.
 */
export function checkDefinition(def: unknown, code?: string): string[] {
  const problems: string[] = []
  const bad = (msg: string) => problems.push(msg)
  if (!isRec(def)) return ['a definition must be a JSON object']
  if (typeof def.version !== 'string' || def.version === '') bad('version is missing')
  else {
    if (def.version !== def.version.toUpperCase()) bad('version must be in capitals')
    if (code !== undefined && def.version !== code) bad(`version ${def.version} differs from the file name ${code}`)
  }
  if (def.info !== undefined) {
    if (!Array.isArray(def.info.items)) bad('info.items must be a list')
    else
      def.info.items.forEach((card: Rec, i: number) => {
        if (typeof card.id !== 'string') bad(`info.items[${i}].id is missing`)
        if (!Array.isArray(card.items)) bad(`info.items[${i}].items must be a list`)
        else
          card.items.forEach((e: Rec, j: number) => {
            if (typeof e.id !== 'string' || typeof e.type !== 'string') bad(`info.items[${i}].items[${j}] needs id and type`)
            if (e.type !== 'avatar' && typeof e.valueKey !== 'string') bad(`info entry ${e.id} has no valueKey`)
            if (e.hooks && Object.keys(e.hooks).some((p) => p !== 'preread')) bad(`info entry ${e.id} has hooks other than preread`)
          })
      })
  }
  for (const name of LAYOUTS) {
    const layout = def[name]
    if (layout === undefined) continue
    if (!isRec(layout) || !Array.isArray(layout.items)) {
      bad(`${name}.items must be a list`)
      continue
    }
    layout.items.forEach((c: Rec, i: number) => {
      if (!isRec(c.componentAttrs) || typeof c.componentAttrs.type !== 'string') bad(`${name}.items[${i}] needs componentAttrs.type`)
      if (!Array.isArray(c.items)) bad(`${name}.items[${i}].items must be a list`)
      else
        c.items.forEach((f: Rec) => {
          if (typeof f.id !== 'string' || typeof f.type !== 'string') bad(`a field of ${name}.items[${i}] needs id and type`)
          for (const phase of Object.keys(f.hooks ?? {})) {
            if (!HOOK_PHASES.includes(phase)) bad(`field ${f.id} has an unknown hook phase ${phase}`)
          }
        })
    })
  }
  for (const item of def.menu?.items ?? []) if (!MENU_IDS.includes(item.id)) bad(`unknown menu id ${item.id}`)
  for (const item of def.topBar?.items ?? []) if (!TOP_BAR_ACTION_IDS.includes(item.value)) bad(`unknown top bar action ${item.value}`)
  const commands = def.commands ?? {}
  for (const entry of commands.load?.commands ?? []) {
    if (typeof entry.command !== 'string' || !LOAD_TYPES.includes(entry.type)) bad(`bad load entry ${JSON.stringify(entry)}`)
  }
  for (const kind of ['save', 'export']) {
    for (const [key, opt] of Object.entries((commands[kind]?.valueKeys ?? {}) as Rec)) {
      if (!isRec(opt)) bad(`${kind} key option of ${key} must be a record`)
      else if (opt.len !== undefined && !(Number.isInteger(opt.len) && opt.len > 0)) bad(`${kind} len of ${key} must be a positive integer`)
    }
  }
  return problems
}
