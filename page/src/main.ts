// Element Plus styles come with each component that a module imports (see
// vite.config.ts), so the first screen loads only its own.
import './styles/index.css'
import './styles/theme.css'
// Created in this order while the page loads: the router, the logger, the
// dialog registry, the store instance, then the rest of the start-up.
import { router } from './router'
import './utils/logger'
import './components/dialog/useDialogComponents'
import { store } from './store'
import App from './App.vue'
import { startPage } from './startup/bootstrap'

void startPage({ root: App, store, router })
