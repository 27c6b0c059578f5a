// Our own logo (logo.svg, 248 by 50), used by the built-in and the served
// branding record.
import svg from './logo.svg?raw'

export const DEFAULT_LOGO = 'data:image/svg+xml;base64,' + btoa(svg)
