export interface Streaks {
  currentStreak: number;
  longestStreak: number;
}

const DAY_MS = 86_400_000;

// The number of a UTC calendar date: days since 1970-01-01. The keys are written under the UTC
// date of each dictation, so today must be the UTC date too: a local today would not count
// an evening's dictation west of UTC, stored under tomorrow's date, as today's.
export function utc_day_number(year: number, month: number, day: number): number {
  return Date.UTC(year, month - 1, day) / DAY_MS;
}

function today_number(now: Date): number {
  return Math.floor(now.getTime() / DAY_MS);
}

// "2024-05-14" (a UTC date) or "day-19857"; null for anything else.
function day_number_of_key(key: string): number | null {
  if (key.startsWith('day-')) {
    const number = parseInt(key.slice(4), 10);
    return Number.isNaN(number) ? null : number;
  }
  const parts = key.split('-');
  if (parts.length !== 3) return null;
  const [year, month, day] = parts.map(Number);
  if (![year, month, day].every(Number.isFinite)) return null;
  const number = utc_day_number(year, month, day);
  return Number.isFinite(number) ? number : null;
}

// The current and the longest run of consecutive active days. A run that reached
// yesterday still counts as current before today's first dictation.
export function compute_streaks(
  activity: Record<string, unknown> | null | undefined,
  now: Date = new Date(),
): Streaks {
  const days = new Set<number>();
  for (const [key, words] of Object.entries(activity ?? {})) {
    if (typeof words !== 'number' || !(words > 0)) continue;
    const number = day_number_of_key(key);
    if (number !== null) days.add(number);
  }
  if (days.size === 0) return { currentStreak: 0, longestStreak: 0 };

  const sorted = [...days].sort((a, b) => a - b);
  let longestStreak = 1;
  let run = 1;
  for (let i = 1; i < sorted.length; i++) {
    run = sorted[i] === sorted[i - 1] + 1 ? run + 1 : 1;
    longestStreak = Math.max(longestStreak, run);
  }

  const today = today_number(now);
  let day = days.has(today) ? today : days.has(today - 1) ? today - 1 : null;
  let currentStreak = 0;
  while (day !== null && days.has(day)) {
    currentStreak++;
    day--;
  }
  return { currentStreak, longestStreak };
}
