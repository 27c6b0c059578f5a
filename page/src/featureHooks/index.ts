// The window's feature-hook engine, `feature`: the hooks of every model,
// switched with the model by the request facade.
import { protocol, request, useDeviceDataStore } from '@/device'
import { FeatureEngine } from './engine'
import { pendingInputPaths } from './fieldCheck'

export {
  FeatureEngine,
  FeatureEngineError,
  CHAIN_PHASES,
  type ChainPhase,
  type EngineSources,
  type Hook,
  type HookContext,
  type HookTable,
  type ValidationRecord,
} from './engine'
export { readNumber, numberText } from './numbers'

// The hook modules are part of the page: common/ for every model, a folder
// named after a model's registry key for that model alone.
const modules = import.meta.glob(['./*/*.ts', '!./**/*.test.ts'], { eager: true })

export const feature = new FeatureEngine({
  modules,
  sources: {
    definition: () => protocol.data,
    getParam: (valueKey) => useDeviceDataStore().getParam(valueKey),
    setValidateResult: (valueKey, value) => useDeviceDataStore().setValidateResult(valueKey, value),
    pendingInputs: () => pendingInputPaths(useDeviceDataStore().validateResult),
  },
})

/** Puts the engine under the request facade, which tells it the current model. */
export function startFeatureEngine(): void {
  request.setFeatureRegistry(feature)
}
