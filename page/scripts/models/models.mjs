// The device models the page carries, and what sets each apart: its group,
// text namespace, pages, load pattern, parameter keys and time limits. The
// layouts themselves are built from the group templates (templates.mjs).

/** Groups read by the load action, in order, per load pattern. */
export const LOAD_PATTERNS = {
  A: ['system', 'gnss', 'gprs', 'diykv', 'param'],
  B: ['system', 'gprs', 'gnss', 'diykv', 'param'],
  C: ['system', 'gnss', 'gprs', 'ai', 'video', 'diykv', 'param'],
  D: ['system', 'gnss', 'gprs', 'video', 'diykv', 'param'],
  E: ['system', 'gnss', 'gprs', 'param'],
  F: ['system'],
  G: ['system', 'diykv', 'param'],
  H: ['status', 'param'],
}

/**
 * Text folders: folder (model code) -> its namespace, whether the namespace
 * is split into "<ns>_container", "<ns>_options" and "<ns>_param", and the
 * Chinese file it has ("zh-cn", "zh", "zh-cn-english" for a Chinese file
 * worded in English, or none).
 */
export const TEXT_FOLDERS = {
  KX762227: { ns: 'kx76', split: true },
  KX772227: { ns: 'kx77' },
  KX772224: { ns: 'kx772224' },
  KX7N2227: { ns: 'kx7n', zh: 'zh-cn' },
  KX7N2229: { ns: 'kx7n2229', zh: 'zh-cn' },
  KX7R2227: { ns: 'kx7r' },
  KX7Y2227: { ns: 'kx7y' },
  KX7D2227: { ns: 'kx7d2227', zh: 'zh-cn' },
  KL7P2229: { ns: 'kl7p' },
  KL7W2229: { ns: 'kl7w' },
  KB7L2227: { ns: 'kb7l2227' },
  KY7M2227: { ns: 'ky7m2227' },
  KY7K2227: { ns: 'ky7k2227' },
  KQ724227: { ns: 'kq72', zh: 'zh-cn-english' },
  KQ724229: { ns: 'kq724229', zh: 'zh-cn' },
  KQ732227: { ns: 'kq73' },
  KQ712227: { ns: 'kq71' },
  KQ752229: { ns: 'kq75' },
  KQ7G2229: { ns: 'kq7g', zh: 'zh' },
  KQ7H2227: { ns: 'kq7h2227' },
  KZ742229: { ns: 'kz74' },
  KZ782227: { ns: 'kz78', zh: 'zh-cn' },
  KZ7B2227: { ns: 'kz7b' },
  KZ7E2227: { ns: 'kz7e2227', zh: 'zh-cn' },
  RB7L2227: { ns: 'rb7l' },
  RQ792227: { ns: 'rq79', split: true },
  RZ742227: { ns: 'rz74' },
  RZ742229: { ns: 'rz742229' },
  RZ742224: { ns: 'rz742224' },
  RZ782227: { ns: 'rz782227' },
  RZ782229: { ns: 'rz782229' },
  RZ7T2227: { ns: 'rz7t2227', zh: 'zh-cn' },
  RZ7E2227: { ns: 'rz7e' },
  RZ7E2229: { ns: 'rz7e2229' },
  RZ7A2227: { ns: 'rz7a2227' },
  NX7U2227: { ns: 'nx7u' },
  HX7Y2227: { ns: 'hx7y' },
  HL7Y2227: { ns: 'hl7y' },
  HZ742227: { ns: 'hz74' },
  HZ7C2227: { ns: 'hz7c' },
  HZ7F2227: { ns: 'hz7f' },
}

const VIDEO_BASE = ['apn', 'gmt', 'tcp1', 'tcp2', 'devid', 'fotaid', 'plate', 'reint', 'overspeed', 'harsha', 'harshb', 'sharpt']
const VIDEO = ['videop', 'chnnum', 'vencode', 'osddate', 'osdsu']
const AI = ['aisup', 'aipas', 'readas']
const KQ = ['apn', 'gmt', 'tcp1', 'devid', 'fotaid', 'workmode', 'heart', 'reint', 'overspeed', 'harsha', 'harshb', 'sharpt', 'lowv', 'pronum', 'sos']
const WORK = ['apn', 'gmt', 'tcp1', 'devid', 'fotaid', 'workmode']
const REPORT = ['apn', 'devid', 'fotaid', 'gmt', 'reint', 'tcp1']

const TIMING_SHORT = { load: { timeout: 3000, interval: 100 }, save: { timeout: 10000, interval: 200 } }
const SAVE_10000 = { save: { timeout: 10000 } }

/**
 * One record per model. `keys` are the `save` keys in writing order; `export`
 * leaves out devid and plate. `texts` names the folder whose namespace the
 * definition uses (none: shared texts only). `variant` tunes the templates.
 */
export const MODELS = [
  // ---- video and AI ----
  { code: 'KX762227', group: 'video', texts: 'KX762227', pages: ['param', 'ai', 'video'], load: 'C', restore: 1, timing: TIMING_SHORT,
    keys: [...VIDEO_BASE.filter((k) => k !== 'devid'), ...VIDEO, ...AI],
    variant: { reint: 'all', rowType: 1, aisup: 4, aisupMust: true, online: 'tcp' } },
  { code: 'KX762229', group: 'video', texts: 'KX762227', pages: ['param', 'ai', 'video'], load: 'C', restore: 2, timing: TIMING_SHORT,
    keys: [...VIDEO_BASE, 'tcp3', ...VIDEO, ...AI],
    variant: { reint: 'all', chnnumMax: true, aisup: 4, aisupMust: true } },
  { code: 'KX762224', group: 'video', texts: 'KX762227', pages: ['param', 'ai', 'video', 'camera'], load: 'C', restore: 2, timing: TIMING_SHORT,
    keys: [...VIDEO_BASE, ...VIDEO, ...AI, 'camsup'],
    variant: { reint: 'all', chnnumMax: true, aisup: 4, aisupMust: true } },
  { code: 'KX772227', group: 'video', texts: 'KX772227', pages: ['param'], load: 'A',
    keys: [...VIDEO_BASE, 'lowv', 'heart', 'pronum', 'sos'],
    variant: { reint: 'two', saveTimeout: false } },
  { code: 'KX772229', group: 'video', texts: 'KX772227', pages: ['param', 'video'], load: 'D', timing: SAVE_10000,
    keys: [...VIDEO_BASE, ...VIDEO, 'lowv', 'heart', 'pronum', 'sos', 'tcp3', 'micen', 'spkvol'],
    variant: { reint: 'two' } },
  { code: 'KX772224', group: 'video', texts: 'KX772224', pages: ['param', 'video'], load: 'D', timing: SAVE_10000,
    keys: [...VIDEO_BASE, ...VIDEO, 'lowv', 'heart', 'pronum', 'sos', 'tcp3', 'micen', 'spkvol'],
    variant: { reint: 'all' } },
  { code: 'KX7N2227', group: 'video', texts: 'KX7N2227', pages: ['param', 'ai', 'video'], load: 'C', timing: SAVE_10000,
    keys: [...VIDEO_BASE, 'tcp3', ...VIDEO, ...AI, 'audioout', 'micen', 'spkvol', 'lowv'],
    variant: { reint: 'three', chnnumMax: true, aisup: 4, aisupMust: true, resolution: true } },
  { code: 'KX7N2229', group: 'video', texts: 'KX7N2229', pages: ['param', 'ai', 'video'], load: 'C', timing: SAVE_10000,
    keys: [...VIDEO_BASE, 'tcp3', ...VIDEO, ...AI, 'audioout', 'micen', 'spkvol', 'lowv'],
    variant: { reint: 'three', chnnumMax: true, aisup: 8, aiTable: 'kx7n2229-ai-pas', resolution: true } },
  { code: 'KX7R2227', group: 'video', texts: 'KX7R2227', pages: ['param', 'ai', 'video'], load: 'C', timing: SAVE_10000,
    keys: [...VIDEO_BASE, ...VIDEO, 'humanoid', 'tcp3', 'lowv', 'micen', 'spkvol', 'sdt'],
    variant: { reint: 'two', online: 'tcp' } },
  { code: 'KX7Y2227', group: 'video', texts: 'KX7Y2227', pages: ['param', 'video'], load: 'D', timing: TIMING_SHORT,
    keys: [...VIDEO_BASE, ...VIDEO, 'tcp3', 'lowv', 'heart'],
    variant: { reint: 'all', videoTable: 'fixed' } },
  { code: 'KX7D2227', group: 'video', texts: 'KX7D2227', pages: ['param', 'ai', 'video', 'camera'], load: 'C', timing: SAVE_10000,
    keys: [...VIDEO_BASE, ...VIDEO, ...AI, 'camsup', 'aidemosw', 'aishownsw', 'aisimulatespeed', 'tcp3', 'audioin', 'audioout', 'micen', 'spkvol', 'welvoice'],
    variant: { reint: 'three', chnnumMax: true, aisup: 8, aiTable: 'kx7d2227-ai-pas', resolution: true } },
  { code: 'KL7P2229', group: 'video', texts: 'KL7P2229', pages: ['param', 'ai', 'video'], load: 'C',
    timing: { load: { timeout: 10000, interval: 200 }, save: { timeout: 15000, interval: 350 }, restart: { timeout: 3000, interval: 500, retries: 1 }, restore: { timeout: 10000, interval: 500, retries: 1 } },
    keys: [...VIDEO_BASE, ...VIDEO, ...AI, 'avshow', 'ioshow', 'vres', 'audioin', 'audioout'],
    variant: { reint: 'all', chnnumMax: true, aisup: 8, kl7pAisup: true, avshow: 8, resolution: true } },
  { code: 'KL7W2229', group: 'video', texts: 'KL7W2229', pages: ['param', 'ai', 'video'], load: 'C', timing: { save: { timeout: 10000, interval: 100 } },
    keys: [...VIDEO_BASE, ...VIDEO, ...AI, 'avshow', 'ioshow', 'vres', 'lowv', 'welvoice'],
    variant: { reint: 'all', chnnumMax: true, aisup: 6, avshow: 4 } },
  { code: 'NX7U2227', group: 'video', texts: 'NX7U2227', pages: ['param', 'ai', 'video'], load: 'C', restore: 2, timing: TIMING_SHORT,
    keys: [...VIDEO_BASE, ...VIDEO, 'aipas', 'readas'],
    variant: { reint: 'all', chnnumMax: true } },
  { code: 'HX7Y2227', group: 'video', texts: 'HX7Y2227', pages: ['param', 'video'], load: 'D', timing: TIMING_SHORT,
    keys: [...VIDEO_BASE, ...VIDEO, 'tcp3', 'lowv', 'heart'],
    variant: { reint: 'all', videoTable: 'fixed' } },
  { code: 'HL7Y2227', group: 'video', texts: 'HL7Y2227', pages: ['param', 'video'], load: 'D', timing: TIMING_SHORT,
    keys: [...VIDEO_BASE, ...VIDEO, 'lowv', 'heart'],
    variant: { reint: 'all', videoTable: 'fixed' } },

  // ---- debug bar ----
  { code: 'KB7L2227', group: 'debug', texts: 'KB7L2227', pages: ['param'], load: 'B', debugBar: 2,
    keys: ['apn', 'gmt', 'tcp1', 'devid', 'fotaid', 'workmode'], variant: { workmode: 'kb7l' } },
  { code: 'KQ724227', group: 'debug', texts: 'KQ724227', pages: ['param'], load: 'B', debugBar: 0,
    keys: KQ, variant: { reint: 'first', alarmModeSet: 1, online: 'tcp' } },
  { code: 'KQ724229', group: 'debug', texts: 'KQ724229', pages: ['param'], load: 'B', debugBar: 0,
    keys: [...KQ, 'tcp2', 'tcp3'], variant: { reint: 'oneToThree', alarmModeSet: 1, online: 'tcp' } },
  { code: 'KQ732227', group: 'debug', texts: 'KQ732227', pages: ['param'], load: 'B', debugBar: 2,
    keys: [...KQ, 'tcp2'], variant: { reint: 'all', online: 'tcp' } },
  { code: 'KQ732229', group: 'debug', texts: 'KQ732227', pages: ['param'], load: 'B', debugBar: 2, twinOf: 'KQ732227',
    keys: [...KQ, 'tcp2'], variant: { reint: 'all', online: 'tcp' } },
  { code: 'KQ712227', group: 'debug', texts: 'KQ712227', pages: ['param'], load: 'B', debugBar: 0,
    keys: [...KQ, 'tcp2'], variant: { reint: 'all', online: 'tcp' } },
  { code: 'KQ752229', group: 'debug', texts: 'KQ752229', pages: ['param'], load: 'B', debugBar: 2,
    keys: [...KQ, 'tcp2'], variant: { reint: 'all', online: 'tcp' } },
  { code: 'KQ752224', group: 'debug', texts: 'KQ752229', pages: ['param'], load: 'B', debugBar: 2, twinOf: 'KQ752229',
    keys: [...KQ, 'tcp2'], variant: { reint: 'all', online: 'tcp' } },
  { code: 'KQ7G2229', group: 'debug', texts: 'KQ7G2229', pages: ['param'], load: 'B', debugBar: 2,
    keys: [...KQ, 'tcp2'], variant: { reint: 'all', online: 'tcp' } },
  { code: 'KQ7H2227', group: 'debug', texts: 'KQ7H2227', pages: ['param'], load: 'B', debugBar: 2,
    keys: ['apn', 'gmt', 'tcp1', 'devid', 'fotaid', 'workmode', 'heart', 'reint', 'overspeed', 'lowv', 'pronum', 'sos'],
    variant: { reint: 'all' } },
  { code: 'RB7L2227', group: 'debug', texts: 'RB7L2227', pages: ['param'], load: 'B', debugBar: 2,
    keys: ['apn', 'gmt', 'tcp1', 'devid', 'fotaid', 'heart'] },
  { code: 'RQ712227', group: 'debug', texts: null, pages: ['param'], load: 'B', debugBar: 0, timing: { save: { timeout: 10000, interval: 100 } },
    keys: ['apn', 'gmt', 'tcp1', 'devid', 'fotaid'] },

  // ---- driver card ----
  { code: 'KY7K2227', group: 'driver', texts: 'KY7K2227', pages: ['param'], load: 'G', restore: 3, timing: { load: { pollInterval: 2000 } },
    keys: ['drivercard'] },

  // ---- work mode ----
  { code: 'KZ742227', group: 'work', texts: null, pages: ['param'], load: 'E', restore: 3,
    keys: ['apn', 'gmt', 'tcp1', 'fotaid', 'workmode', 'heart', 'overspeed', 'lowv', 'pronum', 'sos', 'harsha', 'harshb'],
    variant: { workmode: 'clock' } },
  { code: 'KZ742229', group: 'work', texts: 'KZ742229', pages: ['param'], load: 'A', restore: 4,
    keys: [...WORK, 'heart', 'overspeed', 'lowv', 'pronum', 'sos', 'harsha', 'harshb', 'sharpt'], variant: { workmode: 'clock' } },
  { code: 'KZ782227', group: 'work', texts: 'KZ782227', pages: ['param'], load: 'A', restore: 4,
    keys: [...WORK, 'heart', 'overspeed', 'lowv', 'pronum', 'sos', 'harsha', 'harshb', 'sharpt', 'tcp2', 'reint'],
    variant: { workmode: 'repeat', clockField: 'd', reint: 'all' } },
  { code: 'KZ7B2227', group: 'work', texts: 'KZ7B2227', pages: ['param'], load: 'A', restore: 4,
    keys: [...WORK, 'heart', 'overspeed', 'lowv', 'pronum', 'sos'],
    variant: { workmode: 'repeat', clockField: 'c', checkKz7b: true, alarmModeSet: 1 } },
  { code: 'KZ7E2227', group: 'work', texts: 'KZ7E2227', pages: ['param'], load: 'A', restore: 4,
    keys: [...WORK, 'heart', 'overspeed', 'lowv', 'pronum', 'sos', 'harsha', 'harshb', 'sharpt'], variant: { workmode: 'clock' } },
  { code: 'HZ742227', group: 'work', texts: 'HZ742227', pages: ['param'], load: 'A', restore: 4,
    keys: [...WORK, 'heart', 'overspeed', 'lowv', 'pronum', 'sos', 'harsha'], variant: { workmode: 'sleep' } },
  { code: 'HZ7C2227', group: 'work', texts: 'HZ7C2227', pages: ['param'], load: 'A',
    keys: WORK, variant: { workmode: 'hz7c' } },
  { code: 'VJ74S2227', group: 'work', texts: null, pages: ['param'], load: 'H', restore: 3,
    keys: ['apn', 'gmt', 'tcp1', 'fotaid', 'workmode', 'heart', 'overspeed', 'lowv', 'pronum', 'sos', 'harsha', 'harshb'],
    variant: { workmode: 'clock' } },
  { code: 'VJ74S2229', group: 'work', texts: null, pages: ['param'], load: 'H',
    keys: ['apn', 'gmt', 'tcp1', 'fotaid', 'workmode', 'heart', 'overspeed', 'lowv', 'pronum', 'sos', 'harsha', 'harshb', 'sharpt'],
    variant: { workmode: 'clock' } },

  // ---- report interval ----
  { code: 'RZ742227', group: 'report', texts: 'RZ742227', pages: ['param'], load: 'A', keys: REPORT },
  { code: 'RZ742229', group: 'report', texts: 'RZ742229', pages: ['param'], load: 'A', keys: REPORT },
  { code: 'RZ742224', group: 'report', texts: 'RZ742224', pages: ['param'], load: 'A', keys: REPORT, variant: { clock: true } },
  { code: 'RZ782227', group: 'report', texts: 'RZ782227', pages: ['param'], load: 'A', keys: REPORT },
  { code: 'RZ782229', group: 'report', texts: 'RZ782229', pages: ['param'], load: 'A', keys: REPORT, variant: { clock: true } },
  { code: 'RZ7T2227', group: 'report', texts: 'RZ7T2227', pages: ['param'], load: 'A', keys: REPORT, variant: { clock: true } },
  { code: 'RZ7E2227', group: 'report', texts: 'RZ7E2227', pages: ['param'], load: 'A', keys: REPORT },
  { code: 'RZ7E2229', group: 'report', texts: 'RZ7E2229', pages: ['param'], load: 'A', keys: [...REPORT, 'tcp2'] },
  { code: 'RZ7A2227', group: 'report', texts: 'RZ7A2227', pages: ['param'], load: 'A', keys: [...REPORT, 'tcp2', 'flymode'], variant: { clock: true } },

  // ---- mileage ----
  { code: 'RQ792227', group: 'mileage', texts: 'RQ792227', pages: ['param'], load: 'A', restore: 3,
    keys: ['apn', 'gmt', 'tcp1', 'devid', 'fotaid', 'agps', 'autocall', 'mileage', 'motion', 'turnsw', 'heart', 'pronum', 'sos'] },
  { code: 'RQ792229', group: 'mileage', texts: 'RQ792227', pages: ['param'], load: 'A',
    keys: ['apn', 'gmt', 'tcp1', 'tcp2', 'devid', 'fotaid', 'agps', 'autocall', 'mileage', 'motion', 'turnsw', 'heart', 'pronum', 'sos'] },

  // ---- others ----
  { code: 'HZ7F2227', group: 'others', texts: 'HZ7F2227', pages: ['param'], load: 'A',
    keys: ['apn', 'gmt', 'tcp1', 'devid', 'fotaid', 'flightmode', 'shakea', 'shifta', 'overspeed', 'reint'],
    variant: { plainDevid: true } },
]

/** Models whose definition is written by hand and only checked here. */
export const HAND_WRITTEN = ['KY7M2227']

/** The address of the maker's documentation site (our value). */
export const DOCS_SITE = 'https://docs.velantor.example'
