// Status values of the MCU upgrade mode and of its transfer.
export const MCU_UPGRADE_STATUS = {
  INIT: 'init',
  SEARCH: 'search',
  SEARCH_TIMEOUT: 'search_timeout',
  FOUND: 'found',
  CONNECTED: 'connected',
  READY: 'ready',
  UPGRADING: 'upgrading',
  SUCCESS: 'success',
  FAILED: 'failed',
  RESTARTING: 'restarting',
  DISCONNECT: 'disconnect',
  EXIT: 'exit',
  STOPPED: 'stopped',
} as const

export type McuUpgradeStatus = (typeof MCU_UPGRADE_STATUS)[keyof typeof MCU_UPGRADE_STATUS]

/** Status values in which no device is connected. */
export const NOT_CONNECTED: readonly string[] = [
  MCU_UPGRADE_STATUS.EXIT,
  MCU_UPGRADE_STATUS.DISCONNECT,
  MCU_UPGRADE_STATUS.INIT,
  MCU_UPGRADE_STATUS.SEARCH,
  MCU_UPGRADE_STATUS.SEARCH_TIMEOUT,
  MCU_UPGRADE_STATUS.FOUND,
]

/** Status values in which an upgrade can be started or stopped. */
export const UPGRADE_ENABLED: readonly string[] = [
  MCU_UPGRADE_STATUS.READY,
  MCU_UPGRADE_STATUS.UPGRADING,
  MCU_UPGRADE_STATUS.SUCCESS,
  MCU_UPGRADE_STATUS.FAILED,
  MCU_UPGRADE_STATUS.RESTARTING,
]

export const UPGRADE_FLOW_STATUS = {
  IDLE: 'idle',
  REQUESTING: 'requesting',
  TRANSFERRING: 'transferring',
  RESTARTING: 'restarting',
  FINISHING: 'finishing',
} as const

export type UpgradeFlowStatus = (typeof UPGRADE_FLOW_STATUS)[keyof typeof UPGRADE_FLOW_STATUS]

/** The device information of the MCU handshake reply. */
export interface McuDeviceInfo {
  /** device type */
  a?: string
  /** software version */
  b?: string
  /** processor */
  c?: string
  /** device ID */
  d?: string
  /** IMEI */
  e?: string
  /** parameter version */
  f?: string
  str?: string
  portName?: string
  [key: string]: unknown
}
