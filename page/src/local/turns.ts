// One operation on the forms' values at a time. A load (from the device or
// from a file) puts values into the forms, a save to the device and a save to
// a file take them out: each takes its turn, in the order they were started,
// so that none works on the values from before another's, nor takes back
// what another has just put there. A save clicked while a file's values are
// still being read waits for them and saves them.
//
// While a save to the device waits or runs, the top bar's operations are
// refused, saying why: the device is being written, and what a load would
// read or put into the forms meanwhile is not what the save writes.
import { computed, shallowRef } from 'vue'

/** What an operation does with the forms' values. */
export type TurnKind = 'load' | 'loadFile' | 'save' | 'saveFile'

interface Turn {
  kind: TurnKind
}

/** The turns taken and not yet ended: the running one first, then those waiting, in order. */
const taken = shallowRef<Turn[]>([])
/** Settles once the last turn taken has ended. */
let last: Promise<void> = Promise.resolve()

/**
 * Waits until every turn taken before this one has ended; gives the function
 * that ends this one (call it once the operation is over, whatever became of
 * it: a turn never ended holds up every later one).
 */
export async function takeTurn(kind: TurnKind): Promise<() => void> {
  const turn: Turn = { kind }
  taken.value = [...taken.value, turn]
  let release!: () => void
  const ended = new Promise<void>((resolve) => (release = resolve))
  const before = last
  last = before.then(() => ended)
  await before
  let over = false
  return () => {
    if (over) return
    over = true
    taken.value = taken.value.filter((t) => t !== turn)
    release()
  }
}

/** Runs `fn` in a turn of its own. */
export async function inTurn<T>(kind: TurnKind, fn: () => Promise<T> | T): Promise<T> {
  const end = await takeTurn(kind)
  try {
    return await fn()
  } finally {
    end()
  }
}

/** A save to the device waits for its turn or runs. */
export const saving = computed(() => taken.value.some((t) => t.kind === 'save'))

/** The kinds of the turns taken and not yet ended, the running one first (tests, logs). */
export function turnsTaken(): TurnKind[] {
  return taken.value.map((t) => t.kind)
}

/** Forgets every turn (tests): what waits for one taken before waits no more. */
export function resetTurns(): void {
  taken.value = []
  last = Promise.resolve()
}
