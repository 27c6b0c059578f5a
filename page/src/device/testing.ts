// Test kit of the device module's own tests: a codec registry of the test's
// own and model definitions that name key options.
import { CommandRegistry, type SessionSource } from './codec'

export interface Session {
  auth: boolean
  password: string | null | undefined
}

/** A codec registry with all modules, a session and a model definition of the test's own. */
export async function codecRegistry(
  options: { session?: Partial<Session>; definition?: unknown; version?: string } = {},
): Promise<{ reg: CommandRegistry; session: Session; def: { current: unknown } }> {
  const session: Session = { auth: false, password: '', ...options.session }
  const def = { current: options.definition ?? {} }
  const source: SessionSource = { hasAuth: () => session.auth, password: () => session.password }
  const reg = new CommandRegistry({ session: source, definition: () => def.current })
  await reg.init()
  if (options.version) reg.setVersion(options.version)
  return { reg, session, def }
}

/** Definition whose save and export key options are given. */
export function withKeyOptions(save: Record<string, unknown>, exportKeys: Record<string, unknown> = save) {
  return { version: 'TEST', commands: { save: { valueKeys: save }, export: { valueKeys: exportKeys } } }
}
