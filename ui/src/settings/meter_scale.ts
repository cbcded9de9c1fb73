// The live level as the meter shows it: a whole percentage, and the fill's share of the
// track, which is full from a level of 0.4.
export function meter_percent(level: number): number {
  return Math.min(100, Math.round(level * 100));
}

export function meter_fill(level: number): number {
  return Math.min(1, level * 2.5);
}
