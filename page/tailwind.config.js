/** @type {import('tailwindcss').Config} */
export default {
  // Class strings also live in the model definitions (JSON) and in code.
  content: ['./index.html', './src/**/*.{vue,ts,json}'],
  // The UI component library brings its own base styles.
  corePlugins: { preflight: false },
  theme: { extend: {} },
  plugins: [],
}
