// The remote mode's state lives with the remote workflow.
export { useSocketStore } from '@/remote/socketStore'
