export const ROUTE_PATH = {
  VELANTOR: '/velantor',
  SEARCH: '/velantor/search',
  LOGIN: '/velantor/login',
  VELANTOR_MAIN: '/velantor/main',
  MCU: '/mcu',
  MCU_SEARCH: '/mcu/search',
  MCU_MAIN: '/mcu/main',
  MCU_UPGRADE: '/mcu-upgrade',
  SOCKET_VELANTOR: '/socket-velantor',
  SOCKET_LOGIN: '/socket-velantor/login',
  SOCKET_SEARCH: '/socket-velantor/search',
  SOCKET_MAIN: '/socket-velantor/main',
} as const

export const WINDOW_LABEL = {
  MAIN: 'main',
  LOGS: 'logs',
} as const

export const MENU_ID = {
  INFO: 'info',
  PARAM: 'param',
  ALARM: 'alarm',
  AI: 'ai',
  VIDEO: 'video',
  COMMAND: 'command',
  CAMERA: 'camera',
  LOGS: 'logs',
} as const

export type MenuId = (typeof MENU_ID)[keyof typeof MENU_ID]
