// The UI library's message box and messages, in a chunk of their own: the
// first screen shows neither, so the places it loads ask for them when they
// first show one (see feedback.ts).
export { ElMessageBox } from 'element-plus'
export { messages } from '@/components/message/messages'
