// The custom-command page's layout, built from the command groups the device
// reports: one card per group, one button per command.
import type { Container, Layout } from '@/protocols/format'

export function commandLayout(
  commands: Record<string, unknown>,
  busyKey: string | null,
  modelCode: string,
): Layout<Container> {
  const items: Container[] = Object.entries(commands ?? {}).map(([group, list]) => ({
    id: `${modelCode}-${group}`,
    componentAttrs: { type: 'base', labelRaw: true, label: group, validateStatus: [], tips: { disabled: true } },
    formAttrs: { class: 'w-full grid grid-cols-4 gap-2' },
    items: String(list ?? '')
      .split(',')
      .map((name) => {
        const key = `${group}:${name}`
        return {
          id: `${modelCode}-${group}-${name}`,
          type: 'button',
          attrs: { class: 'w-full' },
          contentAttrs: {
            class: 'w-full h-7',
            type: 'primary',
            size: 'small',
            loading: busyKey === key,
            disabled: busyKey !== null && busyKey !== key,
            label: name,
            labelRaw: true,
            tips: { disabled: false, content: name },
            labelAttrs: { class: 'leading-7' },
          },
          hooks: { postclick: [{ type: 'orderCommand', params: [] }] },
          tips: { disabled: true },
          valueKey: key,
        }
      }),
  }))
  return { attrs: { class: 'w-full grow param-body overflow-auto columns-2 gap-4' }, items }
}
