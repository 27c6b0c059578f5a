import type { App, Component, Plugin } from 'vue'

/** Adds an install operation that registers the view under its name. */
export function withInstall<T extends Component & { name?: string }>(view: T): T & Plugin {
  const v = view as T & Plugin
  v.install = (app: App) => {
    const name = (view as { name?: string; __name?: string }).name ?? (view as { __name?: string }).__name
    if (name) app.component(name, view)
  }
  return v
}
