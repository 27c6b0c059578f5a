import 'element-plus/dist/index.css'
import './styles/index.css'
import { router } from './router'
import { logger } from './utils/logger'
import { store } from './store'
import App from './App.vue'
import { startPage } from './bootstrap'

void logger
startPage({ root: App, store, router })
