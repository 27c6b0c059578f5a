/** Cuts a text to "start,end" (end not included); a malformed range keeps the text whole. */
export function sliceText(text: string, range: string): string {
  const [from, to] = String(range).split(',').map((p) => (p.trim() === '' ? undefined : Number(p)))
  if (from !== undefined && Number.isNaN(from)) return text
  if (to !== undefined && Number.isNaN(to)) return text
  return text.slice(from, to)
}
