import { createPinia } from 'pinia'
import { createMirrorPlugin } from './mirror'

/** The window's one store instance; every store of the page lives on it. */
export const store = createPinia()
store.use(createMirrorPlugin())
