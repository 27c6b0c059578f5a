/// <reference types="vite/client" />
interface ImportMetaEnv {
  /** The platform's address, from the build setting VELANTOR_PLATFORM_URL. */
  readonly VITE_PLATFORM_URL?: string
}
declare module '*.vue' {
  import type { DefineComponent } from 'vue'
  const component: DefineComponent<object, object, unknown>
  export default component
}
declare module '*.svg' {
  const src: string
  export default src
}
declare module '*.png' {
  const src: string
  export default src
}
