// The application menu: "Edit" with the standard editing items and "help"
// with the developer tools. The shell has no native menu service on Linux, so
// the editing items are the web view's own and the accelerator is handled here.
import { openDevtools } from '@/bridge/commands'
import { platform } from '@/bridge/shell'

export interface MenuItem {
  text?: string
  predefined?: 'Undo' | 'Redo' | 'Separator' | 'Cut' | 'Copy' | 'Paste' | 'SelectAll'
  accelerator?: string
  action?: () => void
}

export interface Submenu {
  text: string
  items: MenuItem[]
}

function matches(accelerator: string, e: KeyboardEvent): boolean {
  const parts = accelerator.split('+')
  const key = parts[parts.length - 1].toLowerCase()
  const needCtrl = parts.includes('CmdOrCtrl')
  const needShift = parts.includes('Shift')
  return e.key.toLowerCase() === key && (!needCtrl || e.ctrlKey || e.metaKey) && (!needShift || e.shiftKey)
}

export class AppMenu {
  menu: Submenu[] | null = null
  private onKey: ((e: KeyboardEvent) => void) | null = null

  async init(): Promise<void> {
    try {
      const edit: Submenu = {
        text: 'Edit',
        items: (['Undo', 'Redo', 'Separator', 'Cut', 'Copy', 'Paste', 'SelectAll'] as const).map((p) => ({ predefined: p })),
      }
      const help: Submenu = {
        text: 'help',
        items: [
          {
            text: 'developer tools',
            accelerator: 'CmdOrCtrl+Shift+I',
            action: () => {
              console.log('developer tools clicked')
              openDevtools().catch((e) => console.error('openDevTools error', e))
            },
          },
        ],
      }
      const menu = [edit, help]
      this.menu = menu
      const os = await platform().catch(() => 'linux')
      this.install(menu, os === 'macos' ? 'app' : 'window')
    } catch (e) {
      console.error('菜单初始化失败:', e)
    }
  }

  private install(menu: Submenu[], _target: 'app' | 'window'): void {
    if (typeof window === 'undefined') return
    if (this.onKey) window.removeEventListener('keydown', this.onKey, true)
    const items = menu.flatMap((m) => m.items).filter((i) => i.accelerator && i.action)
    this.onKey = (e: KeyboardEvent) => {
      for (const item of items) {
        if (matches(item.accelerator!, e)) {
          e.preventDefault()
          item.action!()
        }
      }
    }
    window.addEventListener('keydown', this.onKey, true)
  }
}
