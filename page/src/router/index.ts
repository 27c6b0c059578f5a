import { createRouter, createWebHashHistory, type Router, type RouterHistory } from 'vue-router'
import { routes } from './routes'

export function createAppRouter(history: RouterHistory = createWebHashHistory()): Router {
  const r = createRouter({ history, routes })
  // Every navigation passes.
  r.beforeEach(async () => true)
  return r
}

/** The window's router; the route lives in the address after "#". */
export const router = createAppRouter()
