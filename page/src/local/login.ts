// The login command of a device that requires a password.
import type { CodedResult } from '@/utils/common'
import { request } from '@/device'

export interface LoginArgs {
  password: string
  timeout?: number
  [more: string]: unknown
}

/**
 * Sends the password in a `login` item (behind the empty password item of a
 * device that requires one) and resolves when the device accepts it within
 * the time limit; an "error" answer does not end the wait.
 */
export function login(args: LoginArgs): Promise<CodedResult> {
  const { password, timeout = 2000, ...rest } = args
  return request.exchange({ ...rest, id: 'login', params: { a: password }, timeout })
}
