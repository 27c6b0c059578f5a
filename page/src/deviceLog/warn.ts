// The device logger's warnings, shown as one of the page's messages. In a module
// of its own so that the message box and its icons load when a warning is
// first shown, not with the first screen's script.
import { messages } from '@/components/message/messages'

export function showWarning(text: string): void {
  void messages.warning(text)
}
