import type { RouteRecordRaw } from 'vue-router'

// Views are loaded on first use. The MCU upgrade mode's search page is the
// serial workflow's search view.
export const routes: RouteRecordRaw[] = [
  {
    name: 'log',
    path: '/log',
    component: () => import('@/deviceLog/views/LogLayout.vue'),
    props: true,
  },
  {
    name: 'socket-velantor',
    path: '/socket-velantor',
    component: () => import('@/remote/views/SocketVelantorLayout.vue'),
    redirect: '/socket-velantor/login',
    props: true,
    children: [
      { name: 'socket-velantor-search', path: 'search', component: () => import('@/remote/views/SocketSearchView.vue'), props: true },
      { name: 'socket-velantor-main', path: 'main', component: () => import('@/remote/views/SocketMainView.vue'), props: true },
      { name: 'socket-velantor-login', path: 'login', component: () => import('@/remote/views/SocketLoginView.vue'), props: true },
    ],
  },
  {
    name: 'mcu',
    path: '/mcu',
    component: () => import('@/mcu/views/McuLayout.vue'),
    redirect: '/mcu/search',
    props: true,
    children: [
      { name: 'mcu-search', path: 'search', component: () => import('@/local/views/SearchView.vue'), props: true },
      { name: 'mcu-main', path: 'main', component: () => import('@/mcu/views/McuUpgradeView.vue'), props: true },
    ],
  },
  {
    name: 'mcu-upgrade',
    path: '/mcu-upgrade',
    component: () => import('@/mcu/views/McuUpgradeLayout.vue'),
    props: true,
  },
  {
    name: 'index',
    path: '/',
    redirect: '/velantor',
  },
  {
    name: 'velantor',
    path: '/velantor',
    component: () => import('@/local/views/VelantorLayout.vue'),
    redirect: '/velantor/search',
    props: true,
    children: [
      { name: 'velantor-search', path: 'search', component: () => import('@/local/views/SearchView.vue'), props: true },
      { name: 'velantor-main', path: 'main', component: () => import('@/local/views/VelantorMainView.vue'), props: true },
      { name: 'velantor-login', path: 'login', component: () => import('@/local/views/LoginView.vue'), props: true },
    ],
  },
  {
    name: 'all',
    path: '/:all(.*)*',
    component: () => import('@/views/NotFound.vue'),
    props: true,
  },
]
