// A secret store for unit tests: answers the native secret service's
// commands on a fake shell from a map, or refuses them all as a desktop
// without a secret service would.
import type { FakeShell } from './fakeShell'

export interface FakeSecrets {
  items: Map<string, string>
  /** While true every call fails as on a desktop without a secret service. */
  unavailable: boolean
}

export function installFakeSecrets(shell: FakeShell, initial: Record<string, string> = {}): FakeSecrets {
  const fake: FakeSecrets = { items: new Map(Object.entries(initial)), unavailable: false }
  const check = () => {
    if (fake.unavailable) throw 'secret store unavailable: no desktop session bus'
  }
  shell
    .handle('plugin:secrets|get', (a) => {
      check()
      return fake.items.get(String(a.key)) ?? null
    })
    .handle('plugin:secrets|set', (a) => {
      check()
      fake.items.set(String(a.key), String(a.value))
      return null
    })
    .handle('plugin:secrets|delete', (a) => {
      check()
      return fake.items.delete(String(a.key))
    })
  return fake
}
