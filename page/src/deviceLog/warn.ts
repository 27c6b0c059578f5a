// The device logger's warnings, shown as a message of the UI kit. In a module
// of its own so that the message box and its icons load when a warning is
// first shown, not with the first screen's script.
import { ElMessage } from 'element-plus'

export function showWarning(text: string): void {
  void ElMessage.warning(text)
}
