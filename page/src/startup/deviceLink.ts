// The device link's start at page load, in a chunk of its own that the
// start-up loads without waiting for it: loading this module creates the
// registries, transports, request facade and feature hooks; the call starts
// the registries' loading and puts the hooks under the facade.
import { startFeatureEngine } from '@/featureHooks'
import { startDeviceLink } from '@/device'

export function startDeviceLinkAndHooks(): Promise<void> {
  startFeatureEngine()
  return startDeviceLink()
}
