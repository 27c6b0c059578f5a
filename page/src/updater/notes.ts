// Release notes come from the update host: they are shown as text markup only
// (headings, paragraphs, lists, emphasis, links), never with styles, images,
// forms, scripts or handlers, and their links open outside the application.
import DOMPurify from 'dompurify'
import { shellOpen } from '@/bridge/shell'
import { logger } from '@/utils/logger'

const ALLOWED_TAGS = [
  'h1', 'h2', 'h3', 'h4', 'h5', 'h6', 'p', 'br', 'hr', 'ul', 'ol', 'li',
  'b', 'strong', 'i', 'em', 'u', 's', 'small', 'code', 'pre', 'blockquote', 'span', 'a',
]
const ALLOWED_ATTR = ['href', 'title', 'class']
// The one class kept: the heading the store puts above the notes (any other
// would let the notes take on the application's own styles).
const HEADING_CLASS = 'updater-content-title'

let purifier: ReturnType<typeof DOMPurify> | null = null
function notesPurifier(): ReturnType<typeof DOMPurify> {
  if (purifier) return purifier
  purifier = DOMPurify(window)
  purifier.addHook('uponSanitizeAttribute', (_node, data) => {
    if (data.attrName === 'class' && data.attrValue !== HEADING_CLASS) data.keepAttr = false
  })
  return purifier
}

/** The notes reduced to text markup; links keep only https or http addresses. */
export function sanitizeNotes(html: string): string {
  return notesPurifier().sanitize(html, {
    ALLOWED_TAGS,
    ALLOWED_ATTR,
    ALLOWED_URI_REGEXP: /^https?:\/\//i,
    ALLOW_DATA_ATTR: false,
    ALLOW_ARIA_ATTR: false,
  })
}

/** Click handler of the notes: a link opens with the system's handler, never in the window. */
export function openNoteLink(event: MouseEvent): void {
  const target = event.target as Element | null
  const link = target?.closest?.('a')
  if (!link) return
  event.preventDefault()
  const href = link.getAttribute('href') ?? ''
  if (!/^https?:\/\//i.test(href)) return
  shellOpen(href).catch((e) => logger.error('open release notes link error', e))
}
