// The AI, video, alarm and camera layouts render, one of each template group
// (layouts made of the same cards, field types and widget kinds): no type the
// renderer does not know, no exception, no failure logged.
import { describe, it, vi } from 'vitest'
import { freshPage } from './testing'
import { REPORTED, expectRendered, renderAll, templateGroups } from './testingDefinitions'

vi.setConfig({ testTimeout: 120_000 })

const groups = templateGroups(['ai', 'video', 'alarm', 'camera'])

describe('page layouts of the carried definitions', () => {
  it.runIf(groups.length > 0).each(groups.map((g) => [g.code, g.name, g.members.join(' '), g] as const))(
    '%s: the %s layout renders every field (template group of %s)',
    async (_code, _name, _members, g) => {
      await freshPage(REPORTED)
      expectRendered(g, await renderAll(g.layout))
    },
  )
})
