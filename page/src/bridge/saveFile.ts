// Saving into a file the user picks: the shell's save dialog, then one write
// of the whole content there.
import { invoke } from './korbi'

export type SaveDialogOptions = {
  title?: string
  defaultPath: string
  filters: { name: string; extensions: string[] }[]
}

/** Text is written as text; bytes are written unchanged. */
export type FileContent = string | Uint8Array

/** The shell's part: the dialog and the write (the device logger brings its own). */
export interface SaveFileShell {
  saveDialog(options: SaveDialogOptions): Promise<string | null>
  write(path: string, content: FileContent): Promise<unknown>
}

export const shellSaving: SaveFileShell = {
  saveDialog: (options) => invoke<string | null>('plugin:dialog|save', options),
  write: (path, content) =>
    typeof content === 'string'
      ? invoke('plugin:fs|write_text_file', { path, data: content })
      : invoke('plugin:fs|write_file', { path, data: Array.from(content) }),
}

export interface SavedFile {
  path: string
  /** The write's answer. */
  result: unknown
}

/**
 * Asks where to save, then writes `content` there. A content given as a
 * function is made only once a place is chosen. Resolves with the place and
 * the write's answer, or null when the user cancelled the dialog (nothing is
 * written then); fails when the dialog, the content or the write fails.
 */
export async function saveToFile(
  options: SaveDialogOptions,
  content: FileContent | (() => FileContent),
  shell: SaveFileShell = shellSaving,
): Promise<SavedFile | null> {
  const path = await shell.saveDialog(options)
  if (typeof path !== 'string' || path === '') return null
  const result = await shell.write(path, typeof content === 'function' ? content() : content)
  return { path, result }
}
