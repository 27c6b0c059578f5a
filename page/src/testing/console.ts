// Keeps a test's expected console output off the test report.
import { vi } from 'vitest'

/** Silences every console method for the rest of the test. */
export function quietConsole(): void {
  for (const m of ['log', 'debug', 'info', 'warn', 'error'] as const) vi.spyOn(console, m).mockImplementation(() => {})
}
