// The parameter page's layouts render, one of each template group (layouts
// made of the same cards, field types and widget kinds): no type the renderer
// does not know, no exception, no failure logged, every title and label shown.
import { describe, it, vi } from 'vitest'
import { freshPage } from './testing'
import { REPORTED, expectRendered, renderAll, templateGroups } from './testingDefinitions'

vi.setConfig({ testTimeout: 120_000 })

const groups = templateGroups(['param'])

describe('parameter layouts of the carried definitions', () => {
  it.runIf(groups.length > 0).each(groups.map((g) => [g.code, g.members.join(' '), g] as const))(
    '%s renders every field (template group of %s)',
    async (_code, _members, g) => {
      await freshPage(REPORTED)
      expectRendered(g, await renderAll(g.layout))
    },
  )
})
