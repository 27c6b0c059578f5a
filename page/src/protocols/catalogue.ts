// The model catalogue as a table: one row per model the page supports.
// Columns: code | family | own texts | pages besides info and logs | fdisk |
// load pattern | save/export keys | own time limits | restore type | other
// (special field types, card kinds and hooks; "debugBar N").

const TABLE = `
KX762227 | kx76 | yes | param, ai, video | yes | C | 19/18 | load 3000/100; save 10000/200 | 1 | ai-alarm-dynamic-table, video-channel-table; cards aipas-dynamic; checkInputPlate, getAisup, readas, setAisup
KX762229 | kx76 | no | param, ai, video | yes | C | 21/19 | load 3000/100; save 10000/200 | 2 | ai-alarm-dynamic-table, video-channel-table; cards aipas-dynamic; checkInputPlate, correctNumberRangeWithCondition, getAisup, readas, setAisup
KX762224 | kx76 | no | param, ai, video, camera | yes | C | 21/19 | load 3000/100; save 10000/200 | 2 | ai-alarm-dynamic-table, camera-channel-show, video-channel-table; cards aipas-dynamic, camera; checkInputPlate, correctNumberRangeWithCondition, getAisup, readas, setAisup
KX772227 | kx77 | yes | param | - | A | 16/14 | - | - | checkInputPlate
KX772229 | kx77 | no | param, video | yes | D | 24/22 | save 10000 | - | video-channel-table; checkInputPlate
KX772224 | kx77 | yes | param, video | yes | D | 24/22 | save 10000 | - | video-channel-table; checkInputPlate
KX7N2227 | kx7n | yes | param, ai, video | yes | C | 25/23 | save 10000 | - | ai-alarm-dynamic-table, video-channel-table; cards aipas-dynamic; checkInputPlate, correctNumberRangeWithCondition, getAisup, readas, setAisup, setDefaultValue
KX7N2229 | kx7n | yes | param, ai, video | yes | C | 25/23 | save 10000 | - | kx7n2229-ai-pas, video-channel-table; cards aipas-dynamic; checkInputPlate, correctNumberRangeWithCondition, getAisup, readas, setAisup, setDefaultValue
KX7R2227 | kx7r | yes | param, ai, video | yes | C | 23/21 | save 10000 | - | video-channel-table; checkInputPlate
KX7Y2227 | kx7y | yes | param, video | yes | D | 20/18 | load 3000/100; save 10000/200 | - | video-channel-table; checkInputPlate
KX7D2227 | kx7d | yes | param, ai, video, camera | yes | C | 30/28 | save 10000 | - | kx7d2227-ai-pas, camera-channel-show, video-channel-table; cards aipas-dynamic, camera; checkInputPlate, correctNumberRangeWithCondition, getAisup, readas, setAisup, setDefaultValue
KL7P2229 | kl7p | yes | param, ai, video | yes | C | 25/23 | load 10000/200; save 15000/350; restart 3000/500/1; restore 10000/500/1 | - | ai-alarm-dynamic-table, video-avshow, video-channel-table; cards aipas-dynamic, video-ioshow; changeCommonValue, checkInputPlate, correctNumberRangeWithCondition, getKl7pAisup, readas, setDefaultValue, setKl7pAisup
KL7W2229 | kl7w | yes | param, ai, video | yes | C | 25/23 | save 10000/100 | - | ai-alarm-dynamic-table, video-avshow, video-channel-table; cards aipas-dynamic, video-ioshow; checkInputPlate, correctNumberRangeWithCondition, getAisup, readas, setAisup
KB7L2227 | kb7l | yes | param | - | B | 6/5 | - | - | clear, correctNumberRangeWithCondition, setDefaultValue; debugBar 2
KY7M2227 | ky7m | yes | - | - | F | 1/1 | poll 2000 | 3 | -
KY7K2227 | ky7k | yes | param | - | G | 1/1 | poll 2000 | 3 | date-picker
KQ724227 | kq72 | yes | param | - | B | 15/14 | - | - | debugBar 0
KQ724229 | kq72 | yes | param | - | B | 17/16 | - | - | debugBar 0
KQ732227 | kq73 | yes | param | - | B | 16/15 | - | - | debugBar 2
KQ732229 | kq73 | no | param | - | B | 16/15 | - | - | debugBar 2
KQ712227 | kq71 | yes | param | - | B | 16/15 | - | - | debugBar 0
KQ752229 | kq75 | yes | param | - | B | 16/15 | - | - | debugBar 2
KQ752224 | kq75 | no | param | - | B | 16/15 | - | - | debugBar 2
KQ7G2229 | kq7g | yes | param | - | B | 16/15 | - | - | debugBar 2
KQ7H2227 | kq7h | yes | param | - | B | 12/11 | - | - | debugBar 2
KZ742227 | kz74 | no | param | - | E | 12/12 | - | 3 | alarm-clock; clear, dependentRequired, minute2second, second2minute, setDefaultValue
KZ742229 | kz74 | yes | param | - | A | 14/13 | - | 4 | alarm-clock; clear, dependentRequired, minute2second, second2minute, setDefaultValue
KZ782227 | kz78 | yes | param | - | A | 16/15 | - | 4 | alarm-clock, select, time; clear, dependentRequired, minute2second, resetValue, second2minute, setDefaultValue
KZ7B2227 | kz7b | yes | param | - | A | 11/10 | - | 4 | alarm-clock, select, time; checkKz7bWorkmode, clear, dependentRequired, minute2second, resetValue, second2minute, setDefaultValue
KZ7E2227 | kz7e | yes | param | - | A | 14/13 | - | 4 | alarm-clock; clear, dependentRequired, minute2second, second2minute, setDefaultValue
RB7L2227 | rb7l | yes | param | - | B | 6/5 | - | - | debugBar 2
RQ792227 | rq79 | yes | param | - | A | 13/12 | - | 3 | km2m, m2km; alarm layout
RQ792229 | rq79 | no | param | - | A | 14/13 | - | - | km2m, m2km; alarm layout
RQ712227 | rq71 | no | param | - | B | 5/4 | save 10000/100 | - | debugBar 0
RZ742227 | rz74 | yes | param | - | A | 6/5 | - | - | checkDisabled, clear, correctNumberRangeWithCondition, setDefaultValue
RZ742229 | rz74 | yes | param | - | A | 6/5 | - | - | checkDisabled, clear, correctNumberRangeWithCondition, setDefaultValue
RZ742224 | rz74 | yes | param | - | A | 6/5 | - | - | alarm-clock; checkDisabled, clear, correctNumberRangeWithCondition, dependentRequired, setDefaultValue
RZ782227 | rz78 | yes | param | - | A | 6/5 | - | - | checkDisabled, clear, correctNumberRangeWithCondition, setDefaultValue
RZ782229 | rz78 | yes | param | - | A | 6/5 | - | - | alarm-clock; checkDisabled, clear, correctNumberRangeWithCondition, dependentRequired, setDefaultValue
RZ7T2227 | rz7t | yes | param | - | A | 6/5 | - | - | alarm-clock; checkDisabled, clear, correctNumberRangeWithCondition, dependentRequired, setDefaultValue
RZ7E2227 | rz7e | yes | param | - | A | 6/5 | - | - | checkDisabled, clear, correctNumberRangeWithCondition, setDefaultValue
RZ7E2229 | rz7e | yes | param | - | A | 7/6 | - | - | checkDisabled, clear, correctNumberRangeWithCondition, setDefaultValue
RZ7A2227 | rz7a | yes | param | - | A | 8/7 | - | - | alarm-clock; checkDisabled, clear, correctNumberRangeWithCondition, dependentRequired, setDefaultValue
NX7U2227 | nx7u | yes | param, ai, video | yes | C | 19/17 | load 3000/100; save 10000/200 | 2 | ai-alarm-dynamic-table, video-channel-table; cards aipas-dynamic; checkInputPlate, correctNumberRangeWithCondition, readas
VJ74S2227 | vj74 | no | param | - | H | 12/12 | - | 3 | alarm-clock; clear, dependentRequired, minute2second, second2minute, setDefaultValue
VJ74S2229 | vj74 | no | param | - | H | 13/13 | - | - | alarm-clock; clear, dependentRequired, minute2second, second2minute, setDefaultValue
HX7Y2227 | hx7y | yes | param, video | yes | D | 20/18 | load 3000/100; save 10000/200 | - | video-channel-table; checkInputPlate
HL7Y2227 | hl7y | yes | param, video | yes | D | 19/17 | load 3000/100; save 10000/200 | - | video-channel-table; checkInputPlate
HZ742227 | hz74 | yes | param | - | A | 12/11 | - | 4 | clear, dependentRequired, minute2second, second2minute, setDefaultValue
HZ7C2227 | hz7c | yes | param | - | A | 6/5 | - | - | time; checkHz7cWorkmode, clear, clearValidateError, dependentRequired, setDefaultValue
HZ7F2227 | hz7f | yes | param | - | A | 10/9 | - | - | -
`

export const LOAD_PATTERNS: Record<string, string[]> = {
  A: ['system', 'gnss', 'gprs', 'diykv', 'param'],
  B: ['system', 'gprs', 'gnss', 'diykv', 'param'],
  C: ['system', 'gnss', 'gprs', 'ai', 'video', 'diykv', 'param'],
  D: ['system', 'gnss', 'gprs', 'video', 'diykv', 'param'],
  E: ['system', 'gnss', 'gprs', 'param'],
  F: ['system'],
  G: ['system', 'diykv', 'param'],
  H: ['status', 'param'],
}

/** Field types, hooks and card kinds every model may use without the catalogue naming them. */
export const STANDARD_TYPES = ['input', 'switch', 'text', 'divider', 'timezone', 'tip', 'button-select', 'alarm-mode-select', 'button']
export const STANDARD_HOOKS = ['correctNumberRange', 'extendString', 'splitExtenString', 'getDeviceType', 'checkTextLengthValidate',
  'checkTextNumberValidate', 'checkEmailValidate']

export interface CatalogueRow {
  code: string
  family: string
  ownTexts: boolean
  pages: string[]
  fdisk: boolean
  load: string
  saveKeys: number
  exportKeys: number
  /** Own time limits: group -> numbers in the order the catalogue gives them. */
  timing: Record<string, number[]>
  restore: number | null
  /** Special field types and hooks, "dependentRequired" and "checkDisabled" among them. */
  special: string[]
  cards: string[]
  debugBar: number | null
  alarmLayout: boolean
}

function parseRow(line: string): CatalogueRow {
  const [code, family, own, pages, fdisk, load, keys, timing, restore, other] = line.split('|').map((s) => s.trim())
  const [saveKeys, exportKeys] = keys.split('/').map(Number)
  const times: Record<string, number[]> = {}
  if (timing !== '-') {
    for (const part of timing.split(';')) {
      const [name, values] = part.trim().split(' ')
      times[name] = values.split('/').map(Number)
    }
  }
  const special: string[] = []
  const cards: string[] = []
  let debugBar: number | null = null
  let alarmLayout = false
  if (other !== '-') {
    for (const section of other.split(';')) {
      const s = section.trim()
      if (s.startsWith('cards ')) cards.push(...s.slice(6).split(',').map((x) => x.trim()))
      else if (s.startsWith('debugBar ')) debugBar = Number(s.slice(9))
      else if (s === 'alarm layout') alarmLayout = true
      else special.push(...s.split(',').map((x) => x.trim()))
    }
  }
  return {
    code,
    family,
    ownTexts: own === 'yes',
    pages: pages === '-' ? [] : pages.split(',').map((x) => x.trim()),
    fdisk: fdisk === 'yes',
    load,
    saveKeys,
    exportKeys,
    timing: times,
    restore: restore === '-' ? null : Number(restore),
    special: special.sort(),
    cards: cards.sort(),
    debugBar,
    alarmLayout,
  }
}

export const CATALOGUE: CatalogueRow[] = TABLE.trim().split('\n').map(parseRow)

/** Two pairs of definitions differ only in `version` and `url`. */
export const TWINS: [string, string][] = [
  ['KQ732227', 'KQ732229'],
  ['KQ752229', 'KQ752224'],
]
