import type { RouteRecordRaw } from 'vue-router'

// Views are loaded on first use. The MCU upgrade mode's search page is the
// serial workflow's search view.
export const routes: RouteRecordRaw[] = [
  {
    name: 'log',
    path: '/log',
    component: () => import('@/views/logs/LogLayout.vue'),
    props: true,
  },
  {
    name: 'socket-velantor',
    path: '/socket-velantor',
    component: () => import('@/views/layouts/SocketVelantorLayout.vue'),
    redirect: '/socket-velantor/login',
    props: true,
    children: [
      { name: 'socket-velantor-search', path: 'search', component: () => import('@/views/socket/SocketSearchView.vue'), props: true },
      { name: 'socket-velantor-main', path: 'main', component: () => import('@/views/socket/SocketMainView.vue'), props: true },
      { name: 'socket-velantor-login', path: 'login', component: () => import('@/views/socket/SocketLoginView.vue'), props: true },
    ],
  },
  {
    name: 'mcu',
    path: '/mcu',
    component: () => import('@/views/mcu/McuLayout.vue'),
    redirect: '/mcu/search',
    props: true,
    children: [
      { name: 'mcu-search', path: 'search', component: () => import('@/views/velantor/SearchView.vue'), props: true },
      { name: 'mcu-main', path: 'main', component: () => import('@/views/mcu/McuUpgradeView.vue'), props: true },
    ],
  },
  {
    name: 'mcu-upgrade',
    path: '/mcu-upgrade',
    component: () => import('@/views/layouts/McuUpgradeLayout.vue'),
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
    component: () => import('@/views/velantor/VelantorLayout.vue'),
    redirect: '/velantor/search',
    props: true,
    children: [
      { name: 'velantor-search', path: 'search', component: () => import('@/views/velantor/SearchView.vue'), props: true },
      { name: 'velantor-main', path: 'main', component: () => import('@/views/velantor/VelantorMainView.vue'), props: true },
      { name: 'velantor-login', path: 'login', component: () => import('@/views/velantor/LoginView.vue'), props: true },
    ],
  },
  {
    name: 'all',
    path: '/:all(.*)*',
    component: () => import('@/views/NotFound.vue'),
    props: true,
  },
]
