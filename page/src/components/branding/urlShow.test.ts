import { afterEach, describe, expect, it, vi } from 'vitest'
import { ref } from 'vue'
import { mount } from '@vue/test-utils'

vi.mock('./useBranding', () => ({
  useBranding: () => ({ customizedVersion: ref({ version: 'common', timestamp: 0, urlShow: { visible: true } }) }),
  modelLinks: ref({ sms: 'https://sms.example/doc', product: '' }),
  openAddress: vi.fn(),
  copyAddress: vi.fn(),
}))
vi.mock('@/i18n/useT', () => ({ useT: () => (k: string) => k }))

async function rows(platform: string | undefined) {
  vi.resetModules()
  vi.stubEnv('VITE_PLATFORM_URL', platform ?? '')
  const { default: UrlShow } = await import('./UrlShow.vue')
  const w = mount(UrlShow)
  return { groups: w.findAll('.url-group').map((g) => g.classes().find((c) => c.startsWith('url-') && c !== 'url-group')), text: w.text() }
}

describe('status bar links', () => {
  afterEach(() => vi.unstubAllEnvs())

  it.each([undefined, 'https://platform.quorv.invalid'])('a build with platform address %s shows no platform row', async (platform) => {
    const r = await rows(platform)
    expect(r.groups).toEqual(['url-sms'])
    expect(r.text).not.toContain('invalid')
  })

  it('a build with a platform address shows it beside the model links', async () => {
    const r = await rows('https://platform.example.com')
    expect(r.groups).toEqual(['url-sms', 'url-platform'])
    expect(r.text).toContain('https://platform.example.com')
  })
})
