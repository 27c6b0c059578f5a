import type { Component } from 'vue'

type IconLoader = () => Promise<Component>

type IconName = keyof typeof import('./iconSet')

function ep(name: IconName): IconLoader {
  return async () => (await import('./iconSet'))[name] as Component
}

/** The page's icon set: each icon is loaded on first use. */
export const ICONS: Record<string, IconLoader> = {
  ai: ep('Cpu'),
  'alarm-triangle': ep('WarningFilled'),
  alarm: ep('Bell'),
  camera: ep('Camera'),
  'capture-log': ep('VideoCamera'),
  cleanup: ep('Delete'),
  close: ep('Close'),
  'cloud-velantor': ep('Cloudy'),
  'collapse-expand': ep('Fold'),
  command: ep('Promotion'),
  copy: ep('CopyDocument'),
  'dev-config': ep('Setting'),
  'dev-log': ep('Document'),
  disconnect: ep('SwitchButton'),
  dot: ep('CircleCheckFilled'),
  'download-link': ep('Download'),
  'error-alarm': ep('CircleCloseFilled'),
  export: ep('Upload'),
  fdisk: ep('Coin'),
  'file-text-fill': ep('Tickets'),
  fuel: ep('Odometer'),
  import: ep('Download'),
  info: ep('InfoFilled'),
  link: ep('Link'),
  'log-load-file': ep('FolderOpened'),
  'log-save-file': ep('FolderChecked'),
  logs: ep('Notebook'),
  'mcu-exit': ep('Back'),
  'mcu-upgrade': ep('Upload'),
  'menubar-logo': ep('Menu'),
  minimize: ep('Minus'),
  'offline-velantor': ep('Connection'),
  param: ep('Operation'),
  print: ep('Printer'),
  'read-device': ep('Reading'),
  'read-file': ep('Document'),
  reset: ep('RefreshLeft'),
  restart: ep('RefreshRight'),
  restore: ep('Refresh'),
  'save-as': ep('DocumentCopy'),
  'save-device': ep('Finished'),
  'save-file': ep('DocumentChecked'),
  scan: ep('Aim'),
  search: ep('Search'),
  send: ep('Position'),
  'tips-mark': ep('Warning'),
  'tool-bar-logo': ep('Tools'),
  video: ep('VideoPlay'),
}
