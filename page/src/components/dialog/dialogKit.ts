// The UI library's dialog, in a chunk of its own: the dialog host loads it
// when the first dialog opens, not with the first screen.
export { ElDialog } from 'element-plus'
