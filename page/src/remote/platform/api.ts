// The platform's operations. Each takes one record of named parameters and
// resolves with the whole answer body, or rejects with an error record.
import { useConfigStore } from '@/services/config'
import { useSocketStore } from '../socketStore'
import { API_OPERATIONS, type ApiName } from './apiPaths'
import { PlatformClient, type Envelope, type PlatformClientDeps } from './client'

let client: PlatformClient | null = null

/** The stores the client reads for every request. */
export const storeDeps: PlatformClientDeps = {
  baseUrl: () => useConfigStore().getPlatformUrl(),
  proxySetting: () => useConfigStore().get('proxy'),
  token: () => useSocketStore().token,
}

/** The page's platform client, made the first time it is needed. */
export function getPlatformClient(): PlatformClient {
  if (!client) client = new PlatformClient(storeDeps)
  return client
}

/** Tests: use this client (or make a new one on next use with null). */
export function setPlatformClient(next: PlatformClient | null): void {
  client = next
}

function call(name: ApiName) {
  const { method, path } = API_OPERATIONS[name]
  return <T extends Envelope = Envelope>(params: Record<string, unknown> = {}): Promise<T> =>
    getPlatformClient().request(method, path, params) as Promise<T>
}

export interface DeviceRow {
  devId: string
  imei: string
  [field: string]: unknown
}

type Operations = { [K in ApiName]: <T extends Envelope = Envelope>(params?: Record<string, unknown>) => Promise<T> }

export const platformApi: Operations = Object.fromEntries(
  (Object.keys(API_OPERATIONS) as ApiName[]).map((name) => [name, call(name)]),
) as Operations

/** The device search as the search view calls it. */
export function searchDevices(param: string): Promise<Envelope & { rows?: DeviceRow[] }> {
  return platformApi.vagueDev({ pageNum: 1, pageSize: 100, param })
}
