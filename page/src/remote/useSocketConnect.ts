// What the remote views use of the connection: the two flows with their
// `loading` flag, the reconnection loop and the connection steps.
import { useConnectionFlow, type FlowDeps } from './connectionFlow'
import { useSocketReconnect } from './reconnect'

export function useSocketConnect(deps: FlowDeps = {}) {
  const flow = useConnectionFlow(deps)
  const { handleReconnect, waitWithAbort } = useSocketReconnect(deps)
  return { ...flow, handleReconnect, waitWithAbort }
}
