/** Everything the generator writes, relative to page/src: path -> file text. */
export function buildAll(): Record<string, string>
export function compactJson(value: unknown, indent?: string): string
export function generatedFolders(): string[]
