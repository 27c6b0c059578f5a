/** The alarm-mode choices of an `optionType`: 2 the first two, 3 the set of its own family, else four. */
export function alarmModeOptions(optionType: unknown): { value: string; labelKey: string }[] {
  if (optionType === 3) {
    return ['0', '1', '2', '3'].map((v) => ({ value: v, labelKey: `rq79_options.alarmMode.${v}` }))
  }
  const values = optionType === 2 ? ['1', '2'] : ['1', '2', '3', '4']
  return values.map((v) => ({ value: v, labelKey: `options.alarmMode.${v}` }))
}
