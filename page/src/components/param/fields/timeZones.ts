// The time-zone offsets a device takes: -12:0 to +12:0 in 15-minute steps.

export interface TimeZoneOption {
  /** Stored form: sign, hours and minutes without leading zeros ("+5:30", "-0:15", "+0:0"). */
  value: string
  /** Text key of its caption ("timeZone.gmt+05:30"). */
  labelKey: string
}

const two = (n: number) => String(n).padStart(2, '0')

function option(sign: '+' | '-', hours: number, minutes: number): TimeZoneOption {
  return {
    value: `${sign}${hours}:${minutes}`,
    labelKey: `timeZone.gmt${sign}${two(hours)}:${two(minutes)}`,
  }
}

/** The 97 offsets in ascending order. */
export function timeZoneOptions(): TimeZoneOption[] {
  const out: TimeZoneOption[] = []
  for (let h = -12; h <= 12; h++) {
    if (h === -12 || h === 12) out.push(option(h < 0 ? '-' : '+', Math.abs(h), 0))
    else if (h === 0) {
      for (const m of [45, 30, 15]) out.push(option('-', 0, m))
      for (const m of [0, 15, 30, 45]) out.push(option('+', 0, m))
    } else if (h < 0) for (const m of [45, 30, 15, 0]) out.push(option('-', -h, m))
    else for (const m of [0, 15, 30, 45]) out.push(option('+', h, m))
  }
  return out
}
