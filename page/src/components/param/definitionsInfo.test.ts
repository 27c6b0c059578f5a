// The information layout of every carried definition renders with what a
// device reports: no exception, no failure logged.
import { describe, expect, it, vi } from 'vitest'
import DeviceInfoList from '@/components/deviceInfo/DeviceInfoList.vue'
import { freshPage } from './testing'
import { DEFINITIONS, renderAll } from './testingDefinitions'

vi.setConfig({ testTimeout: 120_000 })

describe('information layouts', () => {
  const infos = Object.entries(DEFINITIONS).filter(([, def]) => def?.info)
  it('of every carried definition render with what a device reports', async () => {
    const info = {
      imei: { str: '861234567890123' },
      gnss: { str: 'A,12', a: 'A', b: '12' },
      charge: { str: '1', a: '1' },
      bat: { str: '4.1,87.9', a: '4.1', b: '87.9' },
      online: { str: '1,srv.example,9000,online+2,,,offline' },
      onlines: { str: '1', a: '1' },
      apn: { str: ',,', a: '', b: '', c: '' },
    }
    expect(infos.length).toBeGreaterThan(0)
    for (const [path, def] of infos) {
      await freshPage({}, info)
      const r = await renderAll(def.info, DeviceInfoList)
      expect([path, r.errors, r.vueWarnings]).toEqual([path, [], []])
    }
  })
})
