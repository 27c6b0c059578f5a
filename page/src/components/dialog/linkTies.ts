// A dialog that asks something of a device link (a confirmation, the
// progress of an operation on it) belongs to the link it was opened on. It is
// tied to that link while it asks; a new link closes every dialog tied to the
// one before, unanswered. An operation's outcome is never tied: it stays
// until the user closes it.
import { logger } from '@/utils/logger'

interface Tie {
  close: () => void
}

const ties = new Set<Tie>()

/**
 * Ties a dialog to the present link: `close` puts it away, unanswered, when
 * a new link comes. Gives the function that unties it (the dialog went by
 * itself, or stopped asking).
 */
export function tieToLink(close: () => void): () => void {
  const tie = { close }
  ties.add(tie)
  return () => void ties.delete(tie)
}

/** A new link: every dialog tied to the link before closes. */
export function endLinkDialogs(): void {
  const ended = [...ties]
  ties.clear()
  for (const tie of ended) {
    try {
      tie.close()
    } catch (e) {
      logger.error('Failed to close a dialog of the link before:', e)
    }
  }
}

