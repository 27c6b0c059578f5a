// The workflow's device operations as one module for node: the benchmarks
// bundle this file and run the real load and save against the harness and
// velantor-devsim.
export { setShell } from '@/bridge/korbi'
export { createPinia, setActivePinia } from 'pinia'
export * from '@/device'
export { getInfoAll, loadDevice, chooseGroups } from '@/local/load'
export { writeAll, getChange, savableKeys, setSaveValidator } from '@/local/save'
export { loadOptions, saveOptions, setOptionSettingsReader } from '@/local/options'
