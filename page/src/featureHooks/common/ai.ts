// Hooks of the AI page: on which camera channels each AI function runs (the
// AI capability record "aisup": one field per channel, functions joined by
// "+"), and the button that restores the device's AI settings.
import { useDeviceDataStore, request } from '@/device'
import { deepCopy } from '@/utils/common'
import { useGlobalDialog } from '@/components/dialog/useGlobalDialog'
import type { DialogHandle, ShortDialogHandle } from '@/components/dialog/useDialogMap'
import { openResultTip } from '@/components/dialog/openResultTip'
import { tieToLink } from '@/components/dialog/linkTies'
import { logger } from '@/utils/logger'
import type { HookContext } from '../engine'
import { textOf } from '../numbers'

type Options = Record<string, any> | undefined
type AiRecord = Record<string, unknown>

/** How long the device may take to answer the AI factory reset. */
export const READAS_TIMEOUT = 2000

function asRecord(v: unknown): AiRecord {
  return typeof v === 'object' && v !== null && !Array.isArray(v) ? (v as AiRecord) : {}
}

function channels(record: AiRecord): string[] {
  return Object.keys(record).filter((k) => k !== 'str')
}

function carries(record: AiRecord, channel: string, id: string): boolean {
  return textOf(record[channel]).toLowerCase().includes(id)
}

function carrying(record: AiRecord, id: string): string[] {
  return channels(record).filter((ch) => carries(record, ch, id))
}

function without(text: unknown, id: string, separator: string): string {
  return textOf(text)
    .split(separator)
    .filter((part) => !part.toLowerCase().includes(id))
    .join(separator)
}

function shown(context: HookContext, options: Options): HookContext {
  const { id, isMulti } = options ?? {}
  if (!id) return { ...context, value: '' }
  const found = carrying(asRecord(context.value), String(id).toLowerCase())
  return { ...context, value: isMulti ? found : (found[0] ?? '') }
}

export function getAisup(context: HookContext, options?: Options): HookContext {
  return shown(context, options)
}

export function getKl7pAisup(context: HookContext, options?: Options): HookContext {
  const next = shown(context, options)
  const { isMulti, max = Infinity, options: choices = [] } = options ?? {}
  let disableValues: string[] = []
  if (isMulti && Array.isArray(next.value) && next.value.length >= Number(max)) {
    const taken = next.value as string[]
    disableValues = (Array.isArray(choices) ? choices : []).filter((c: string) => !taken.includes(c))
  }
  return { ...next, disableValues }
}

/** A copy of the stored record, changed by `change` and handed back as the value to write. */
function editStored(context: HookContext, change: (record: AiRecord) => void): HookContext {
  const record = deepCopy(asRecord(useDeviceDataStore().getParam(textOf(context.valueKey))))
  change(record)
  return { ...context, value: record }
}

function setChannels(context: HookContext, options: Options, swap: boolean): HookContext {
  const { id: rawId, separator = '+', isMulti, max = Infinity, chOnly, exchange } = options ?? {}
  return editStored(context, (record) => {
    const clicked = textOf(context.key)
    if (!rawId || clicked === '') return
    const id = String(rawId).toLowerCase()
    if (context.value === undefined || context.value === null) {
      record[clicked] = without(record[clicked], id, separator)
      return
    }
    if (isMulti && carrying(record, id).length >= Number(max)) return
    if (chOnly && textOf(record[clicked]) !== '') {
      if (swap) {
        const former = record[clicked]
        const other = channels(record).find((ch) => textOf(record[ch]) === rawId)
        record[clicked] = rawId
        if (other !== undefined) record[other] = former
      } else if (exchange) {
        record[clicked] = rawId
      }
      return
    }
    if (!isMulti) {
      const first = carrying(record, id)[0]
      if (first !== undefined && first !== clicked) record[first] = without(record[first], id, separator)
    }
    if (carries(record, clicked, id)) return
    record[clicked] = [...textOf(record[clicked]).split(separator), rawId].filter((p) => p !== '').join(separator)
  })
}

export function setAisup(context: HookContext, options?: Options): HookContext {
  return setChannels(context, options, false)
}

export function setKl7pAisup(context: HookContext, options?: Options): HookContext {
  return setChannels(context, options, true)
}

let readasDialog: DialogHandle | ShortDialogHandle | undefined
/** Unties the confirmation from the link it was asked of. */
let untieReadas: (() => void) | null = null

async function restoreAiSettings(): Promise<void> {
  const store = useDeviceDataStore()
  store.setLoading(true)
  let ok = false
  try {
    const result = await request.exchange({ id: 'readas', timeout: READAS_TIMEOUT })
    ok = result?.code === 0
  } catch (e) {
    logger.error('readas error: ', e)
  } finally {
    openResultTip({
      type: 1,
      options: ok ? { type: 2, message: 'message.readas.success' } : { type: 1, message: 'message.readas.failed' },
    })
    store.setLoading(false)
  }
}

/**
 * Asks for confirmation, then restores the device's AI settings to factory
 * state. The confirmation is asked of the present link: a new link closes it.
 */
export function readas(context: HookContext): HookContext {
  const dialog = useGlobalDialog()
  const attrs = {
    class: 'base-dialog',
    width: 425,
    visible: true,
    showClose: false,
    closeOnClickModal: false,
    confirmCallback: () => {
      untieReadas?.()
      untieReadas = null
      void restoreAiSettings()
    },
  }
  if (readasDialog) dialog.update(readasDialog.name, 'attrs', attrs)
  else readasDialog = dialog.open('ReadasTip', { attrs }) ?? undefined
  untieReadas?.()
  untieReadas = tieToLink(() => {
    untieReadas = null
    if (readasDialog) dialog.update(readasDialog.name, 'attrs.visible', false)
  })
  return { ...context }
}

/** Forgets the dialog handle (tests). */
export function resetReadasDialog(): void {
  readasDialog = undefined
  untieReadas?.()
  untieReadas = null
}

export default { getAisup, getKl7pAisup, readas, setAisup, setKl7pAisup }
