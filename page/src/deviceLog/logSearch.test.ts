// @vitest-environment node
import { describe, expect, it } from 'vitest'
import { SearchCursor, findOccurrences, highlightMessage } from './logSearch'

const entries = (...messages: string[]) => messages.map((message, id) => ({ id, message }))

describe('matching', () => {
  it('finds the search text literally, letter case ignored, without overlaps', () => {
    const table: [string, string, number[]][] = [
      ['aaaa', 'aa', [0, 2]],
      ['[DEBUG] debug Debug', 'DEBUG', [1, 8, 14]],
      ['*pwd#1*', '*', [0, 6]],
      ['a.b?c(d[e#f', '.', [1]],
      ['a.b?c(d[e#f', '?', [3]],
      ['a.b?c(d[e#f', '(d[', [5]],
      ['a.b?c(d[e#f', '#', [9]],
      ['axbxc', 'a.b', []],
      ['İstanbul İ', 'i̇', []], // a letter whose lower case is longer keeps its place
      ['Straße STRASSE', 'straße', [0]],
      ['', 'x', []],
      ['text', '', []],
    ]
    for (const [text, keyword, offsets] of table) expect(findOccurrences(text, keyword), `${text} / ${keyword}`).toEqual(offsets)
  })

  it('shows markup as characters, highlights from escaped pieces', () => {
    expect(highlightMessage('<b>&"\'</b>', '')).toBe('&lt;b&gt;&amp;&quot;&#039;&lt;/b&gt;')
    expect(highlightMessage('<img src=x onerror=alert(1)> x', 'x', 29)).toBe(
      '&lt;img src=<span class="highlight">x</span> onerror=alert(1)&gt; <span class="highlight-current">x</span>',
    )
    // A search text made of markup is escaped inside its span too.
    expect(highlightMessage('a<b>c', '<b>')).toBe('a<span class="highlight">&lt;b&gt;</span>c')
  })
})

describe('navigation', () => {
  it('counts every occurrence, starts at the first and wraps both ways', () => {
    const cursor = new SearchCursor()
    const logs = entries('x err err err', 'nothing', 'err and ERR')
    expect(cursor.evaluate(logs, 'err')).toBe(true) // a new search text: bring the first into view
    expect(cursor.stats()).toEqual({ total: 5, currentIndex: 0 })
    expect(cursor.currentLine).toBe(0)
    expect(cursor.currentOffset).toBe(2)
    const seen: number[] = []
    for (let i = 0; i < 4; i++) {
      cursor.next()
      seen.push(cursor.stats().currentIndex)
    }
    expect(seen).toEqual([1, 2, 3, 4])
    expect(cursor.currentLine).toBe(2)
    expect(cursor.currentOffset).toBe(8)
    cursor.next()
    expect(cursor.stats().currentIndex).toBe(0)
    cursor.prev()
    expect(cursor.stats()).toEqual({ total: 5, currentIndex: 4 })
  })

  it('keeps its place as entries come and go, and finds text that appears later', () => {
    const cursor = new SearchCursor()
    expect(cursor.evaluate(entries('a'), 'needle')).toBe(false)
    expect(cursor.stats()).toEqual({ total: 0, currentIndex: -1 })
    expect(cursor.next()).toBe(false)
    // The same search text over a longer list: the first match becomes current, no jump.
    expect(cursor.evaluate(entries('a', 'needle needle'), 'needle')).toBe(false)
    expect(cursor.stats()).toEqual({ total: 2, currentIndex: 0 })
    cursor.next()
    cursor.evaluate(entries('a', 'needle needle', 'needle'), 'needle')
    expect(cursor.stats()).toEqual({ total: 3, currentIndex: 1 })
    // Entries taken out (saved, cleaned): the current match stays within the list.
    cursor.evaluate(entries('needle'), 'needle')
    expect(cursor.stats()).toEqual({ total: 1, currentIndex: 0 })
    cursor.evaluate([], 'needle')
    expect(cursor.stats()).toEqual({ total: 0, currentIndex: -1 })
    cursor.evaluate(entries('needle'), '')
    expect(cursor.stats()).toEqual({ total: 0, currentIndex: -1 })
  })
})
