// The pickers of the UI library fail on a value that their value format does
// not read; such a stored value is shown as no value (and stays stored).
import dayjs from 'dayjs'
import customParseFormat from 'dayjs/plugin/customParseFormat.js'

dayjs.extend(customParseFormat)

/** The value when it is a text that reads strictly in the format, else nothing. */
export function pickerValue(value: unknown, format: string): string | undefined {
  if (typeof value !== 'string' || value === '') return undefined
  return dayjs(value, format, true).isValid() ? value : undefined
}
