import { INSTANCE_TYPE, request } from '@/device'
import { logger } from '@/utils/logger'

/** Points the window's request facade at the relay connection. */
export function initSocketVelantor(): void {
  try {
    logger.debug('Socket velantor initialized')
    request.setInstance(INSTANCE_TYPE.SOCKET)
    logger.debug('Request instance set to socket for socket velantor')
  } catch (e) {
    logger.error('Failed to initialize socket velantor:', e)
  }
}
