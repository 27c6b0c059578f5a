// The MCU upgrade exchange as one module for node: the benchmark bundles this
// file and drives it against the harness and a simulated device.
export { setShell } from '@/bridge/korbi'
export { createPinia, setActivePinia } from 'pinia'
export { request, serialDevice, startDeviceLink } from '@/device'
export { MCU_UPGRADE_STATUS, UPGRADE_FLOW_STATUS } from '@/mcu/constants'
export { useMcuUpgradeData, startOrStopUpgrade, keepUpgradeFile, toHex } from '@/mcu/exchange'
export { provideData, resetUpgradeData, setUpgradeFileData, useMcuLog } from '@/mcu/shared'
export { installMcuListeners } from '@/mcu/machine'
export { watch } from 'vue'
export { useMcuUpgradeStoreHook } from '@/mcu/store'
