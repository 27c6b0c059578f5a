// The automatic loads and the background refresh of one main view: a full
// load whenever the device becomes connected, then a light load every
// `pollInterval` ms while it stays connected and no user operation runs.
import { onBeforeUnmount, onMounted, ref, watch } from 'vue'
import { DEVICE_STATUS, useDeviceStore, useDeviceDataStore } from '@/device'
import { logger } from '@/utils/logger'
import { loadDevice } from './load'
import { loadOptions } from './options'

export interface Poll {
  isActive: { readonly value: boolean }
  pause(): void
  resume(): void
  /** The step's abort, when one runs (tests). */
  cancelStep(): void
}

/** The poll itself, apart from any view (the views bind it with `useLoadPoll`). */
export function createPoll(): Poll {
  const device = useDeviceStore()
  const data = useDeviceDataStore()
  const isActive = ref(false)
  let timer: ReturnType<typeof setTimeout> | undefined
  let controller: AbortController | null = null
  // Every start and stop makes a new generation: a step or wait of an older
  // one schedules nothing.
  let generation = 0

  function schedule(gen: number) {
    if (!isActive.value || gen !== generation) return
    timer = setTimeout(() => void step(gen), loadOptions().pollInterval)
  }

  async function step(gen: number) {
    timer = undefined
    if (!isActive.value || gen !== generation) return
    if (device.devStatus === DEVICE_STATUS.CONNECTED && !data.loading) {
      const own = new AbortController()
      controller = own
      try {
        await loadDevice({ hasParam: false, hasLoading: false, signal: own.signal })
      } finally {
        if (controller === own) controller = null
      }
    }
    schedule(gen)
  }

  function resume() {
    if (isActive.value) return
    isActive.value = true
    generation += 1
    schedule(generation)
  }

  function pause() {
    isActive.value = false
    generation += 1
    clearTimeout(timer)
    timer = undefined
  }

  function cancelStep() {
    if (!controller) return
    logger.debug('Poll operation cancelled')
    controller.abort()
    controller = null
  }

  return { isActive, pause, resume, cancelStep }
}

/** Binds the automatic loads and the poll to the life of the calling view. */
export function useLoadPoll(): Omit<Poll, 'cancelStep'> {
  const device = useDeviceStore()
  const data = useDeviceDataStore()
  const poll = createPoll()
  let mounted = false
  // The view's automatic loads end with it: a load still waiting for the
  // device when the workflow is left writes nothing into the stores the
  // leaving cleared, and tells the user nothing. They keep the error record
  // of an operation from before the link was found again.
  const viewLife = new AbortController()

  watch(
    () => device.devStatus,
    async (status) => {
      if (!mounted || status !== DEVICE_STATUS.CONNECTED) return
      await loadDevice({ hasParam: true, isClear: true, tips: true, signal: viewLife.signal, keepOtherRecord: true })
      if (mounted) poll.resume()
    },
  )

  watch(
    () => data.loading,
    (loading) => {
      if (!mounted) return
      if (loading) {
        poll.cancelStep()
        poll.pause()
        logger.debug('Poll paused due to loading')
      } else if (device.devStatus === DEVICE_STATUS.CONNECTED) {
        poll.resume()
        logger.debug('Poll resumed after loading')
      }
    },
  )

  onMounted(async () => {
    mounted = true
    if (device.devStatus !== DEVICE_STATUS.CONNECTED) return
    logger.debug('load poll mounted connected')
    await loadDevice({ tips: true, signal: viewLife.signal, keepOtherRecord: true })
    if (mounted) poll.resume()
  })

  onBeforeUnmount(() => {
    mounted = false
    viewLife.abort()
    poll.cancelStep()
    poll.pause()
  })

  return { isActive: poll.isActive, pause: poll.pause, resume: poll.resume }
}
