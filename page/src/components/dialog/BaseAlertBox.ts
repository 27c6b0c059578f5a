import type { Component } from 'vue'
import { useGlobalDialog } from './useGlobalDialog'

export interface AlertResult {
  action: string
}

type Options = Record<string, unknown> & { callback?: (action: string) => void; icon?: Component | string }

/** Text of the failure of an alert that no dialog host could show. */
export const NO_DIALOG_HOST = 'No dialog host is mounted: the alert cannot be shown'

function show(message: unknown, title = '', options: Options = {}): Promise<AlertResult> {
  return new Promise((resolve, reject) => {
    const attrs: Record<string, unknown> = {
      message,
      title,
      type: 'info',
      showClose: false,
      center: true,
      ...options,
      callback: (action: string) => {
        resolve({ action })
        options.callback?.(action)
      },
    }
    const handle = useGlobalDialog().open('BaseAlert', {
      attrs: {
        visible: true,
        title: attrs.title,
        width: '294px',
        showClose: attrs.showClose,
        closeOnClickModal: false,
        closeOnPressEscape: false,
        center: attrs.center,
        customClass: attrs.customClass,
        ...attrs,
      },
    })
    // Without a host no button can ever settle the alert: fail at once.
    if (!handle) reject(new Error(NO_DIALOG_HOST))
  })
}

/**
 * Alerts with one button; each resolves with the button's action when pressed,
 * or fails at once when no dialog host is mounted.
 */
export const BaseAlertBox = {
  alert: (message: unknown, title?: string, options?: Options) => show(message, title, options),
  success: (message: unknown, title?: string, options: Options = {}) => show(message, title, { ...options, type: 'success' }),
  error: (message: unknown, title?: string, options: Options = {}) => show(message, title, { ...options, type: 'error' }),
  warning: (message: unknown, title?: string, options: Options = {}) => show(message, title, { ...options, type: 'warning' }),
  info: (message: unknown, title?: string, options: Options = {}) => show(message, title, { ...options, type: 'info' }),
  update: (message: unknown, title?: string, options: Options = {}) => show(message, title, { ...options, type: 'update' }),
}
