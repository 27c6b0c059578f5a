// The UI component library's own Chinese texts, under the "el" namespace.
export default async () => {
  const pack = (await import('element-plus/es/locale/lang/zh-cn')).default
  return { el: pack.el }
}
