// The page's lint: one rule, the boundary of the device module. Outside
// src/device/ the page reaches a device only through the module's index,
// '@/device': no deep path ('@/device/request'), no relative path into the
// folder ('../device/protocol'), no dynamic import of either. The parsers
// are here only so that the rule can read TypeScript and Vue files.
import tseslint from 'typescript-eslint'
import pluginVue from 'eslint-plugin-vue'

const DEVICE_DOOR = "outside src/device/ import the device module only as '@/device'"

// A relative path means the device folder only from a given depth below
// src/, so the rule gets one block per depth: from src/x.ts the folder is
// './device', from src/a/x.ts '../device', from src/a/b/x.ts '../../device'.
const MAX_DEPTH = 8
const relativeDevice = (depth) => (depth === 0 ? './device' : '../'.repeat(depth) + 'device')
const filesAt = (depth) => [`src/${'*/'.repeat(depth)}*.{ts,vue}`]

const deepDevice = { group: ['@/device/**'], message: DEVICE_DOOR }

// esquery reads a regular expression up to its first '/': write it as \x2F.
const asRegex = (path) => path.replace(/\./g, '\\.').replace(/\//g, '\\x2F')

function doorBlock(depth) {
  const up = relativeDevice(depth)
  return {
    files: filesAt(depth),
    ignores: ['src/device/**'],
    rules: {
      'no-restricted-imports': [
        'error',
        {
          paths: [{ name: up, message: DEVICE_DOOR }],
          patterns: [deepDevice, { regex: `^${up.replace(/\./g, '\\.')}/`, message: DEVICE_DOOR }],
        },
      ],
      'no-restricted-syntax': [
        'error',
        {
          selector: `ImportExpression > Literal[value=/^(${asRegex('@/device/')}|${asRegex(up)}(${asRegex('/')}|$))/]`,
          message: DEVICE_DOOR,
        },
      ],
    },
  }
}

export default [
  { ignores: ['dist/**', 'node_modules/**', 'scripts/**', '*.config.*'] },
  ...pluginVue.configs['flat/base'],
  {
    files: ['**/*.ts'],
    languageOptions: { parser: tseslint.parser, sourceType: 'module' },
  },
  {
    files: ['**/*.vue'],
    languageOptions: {
      parserOptions: { parser: tseslint.parser, sourceType: 'module' },
    },
  },
  {
    // The code names rules of the full rule sets in its disable comments;
    // only the plugins are loaded, none of their rules is on.
    plugins: { '@typescript-eslint': tseslint.plugin },
    linterOptions: { reportUnusedDisableDirectives: 'off' },
  },
  ...Array.from({ length: MAX_DEPTH + 1 }, (_, depth) => doorBlock(depth)),
]
