// The UI component library's own English texts, under the "el" namespace.
export default async () => {
  const pack = (await import('element-plus/es/locale/lang/en')).default
  return { el: pack.el }
}
