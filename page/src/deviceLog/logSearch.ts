// The log view's search: literal, case-insensitive occurrences of the search
// text in every entry, a current match that moves forward and back through
// all of them, and the entry text with the occurrences highlighted, built
// from escaped pieces only.

export interface MatchRecord {
  /** The entry's position in the list. */
  lineIndex: number
  /** Start offsets of the occurrences in the entry's message, ascending. */
  matchIndexes: number[]
}

export interface SearchStats {
  total: number
  /** Position of the current match among all matches, from 0; -1 when there is none. */
  currentIndex: number
}

/**
 * Lower case that keeps every character at its offset (a letter whose lower
 * case is longer stays as it is), so offsets found in it hold in the text.
 */
function foldCase(text: string): string {
  const lower = text.toLowerCase()
  if (lower.length === text.length) return lower
  let out = ''
  for (let i = 0; i < text.length; i++) {
    const l = text[i].toLowerCase()
    out += l.length === 1 ? l : text[i]
  }
  return out
}

/** Start offsets of the non-overlapping occurrences of `keyword` in `text`, letter case ignored. */
export function findOccurrences(text: string, keyword: string): number[] {
  if (!keyword || !text) return []
  const hay = foldCase(text)
  const needle = foldCase(keyword)
  const out: number[] = []
  for (let i = hay.indexOf(needle); i !== -1; i = hay.indexOf(needle, i + needle.length)) out.push(i)
  return out
}

const ESCAPES: Record<string, string> = { '&': '&amp;', '<': '&lt;', '>': '&gt;', '"': '&quot;', "'": '&#039;' }

export function escapeHtml(text: string): string {
  return text.replace(/[&<>"']/g, (c) => ESCAPES[c])
}

/**
 * The entry as markup: escaped text with each occurrence in a "highlight"
 * span, the current one (by its offset, -1 for none) in "highlight-current".
 */
export function highlightMessage(message: string, keyword: string, currentOffset = -1): string {
  const hits = findOccurrences(message, keyword)
  if (hits.length === 0) return escapeHtml(message)
  let out = ''
  let at = 0
  for (const start of hits) {
    out += escapeHtml(message.slice(at, start))
    const cls = start === currentOffset ? 'highlight-current' : 'highlight'
    out += `<span class="${cls}">${escapeHtml(message.slice(start, start + keyword.length))}</span>`
    at = start + keyword.length
  }
  return out + escapeHtml(message.slice(at))
}

/** The match list with its current match, as the log list keeps them. */
export class SearchCursor {
  matches: MatchRecord[] = []
  /** Position of the current record in `matches`; -1 when there is no current match. */
  line = -1
  /** Index into the current record's `matchIndexes`. */
  match = 0
  private lastKeyword: string | null = null

  /**
   * Evaluates the search over the entries. Gives true when the current match
   * should be brought into view (a new search text that found something).
   */
  evaluate(logs: readonly { message: string }[], keyword: string): boolean {
    const changed = keyword !== this.lastKeyword
    this.lastKeyword = keyword
    this.matches = []
    if (keyword && logs.length > 0) {
      logs.forEach((entry, lineIndex) => {
        const matchIndexes = findOccurrences(entry.message, keyword)
        if (matchIndexes.length > 0) this.matches.push({ lineIndex, matchIndexes })
      })
    }
    if (this.matches.length === 0) {
      this.line = -1
      this.match = 0
      return false
    }
    if (changed) {
      this.line = 0
      this.match = 0
      return true
    }
    this.line = this.line < 0 ? 0 : Math.min(this.line, this.matches.length - 1)
    this.match = Math.min(this.match, this.matches[this.line].matchIndexes.length - 1)
    return false
  }

  next(): boolean {
    if (this.matches.length === 0) return false
    if (this.line < 0) this.line = 0
    const count = this.matches[this.line].matchIndexes.length
    if (this.match < count - 1) this.match += 1
    else {
      this.line = (this.line + 1) % this.matches.length
      this.match = 0
    }
    return true
  }

  prev(): boolean {
    if (this.matches.length === 0) return false
    if (this.line < 0) this.line = 0
    if (this.match > 0) this.match -= 1
    else {
      this.line = (this.line - 1 + this.matches.length) % this.matches.length
      this.match = this.matches[this.line].matchIndexes.length - 1
    }
    return true
  }

  /** The entry position of the current match, or -1. */
  get currentLine(): number {
    return this.line < 0 ? -1 : (this.matches[this.line]?.lineIndex ?? -1)
  }

  /** The offset of the current match in its entry, or -1. */
  get currentOffset(): number {
    if (this.line < 0) return -1
    return this.matches[this.line]?.matchIndexes[this.match] ?? -1
  }

  stats(): SearchStats {
    let total = 0
    for (const m of this.matches) total += m.matchIndexes.length
    if (this.line < 0) return { total, currentIndex: -1 }
    let before = 0
    for (let i = 0; i < this.line; i++) before += this.matches[i].matchIndexes.length
    return { total, currentIndex: before + this.match }
  }
}

/**
 * Runs `fn` once changes have paused for `wait` ms, and at the latest `maxWait`
 * ms after the first change not yet handled.
 */
export function debounceWithMax(fn: () => void, wait: number, maxWait: number): (() => void) & { cancel(): void } {
  let timer: ReturnType<typeof setTimeout> | undefined
  let first: number | null = null
  const run = () => {
    timer = undefined
    first = null
    fn()
  }
  const call = () => {
    const now = Date.now()
    if (first === null) first = now
    if (timer !== undefined) clearTimeout(timer)
    const left = Math.max(0, Math.min(wait, first + maxWait - now))
    timer = setTimeout(run, left)
  }
  return Object.assign(call, {
    cancel: () => {
      if (timer !== undefined) clearTimeout(timer)
      timer = undefined
      first = null
    },
  })
}
