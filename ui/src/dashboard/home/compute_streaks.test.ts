import { afterEach, describe, expect, it } from 'vitest';
import { compute_streaks, utc_day_number } from './compute_streaks';

// The page's own zone, set before any date of a case is made.
let saved_zone: string | undefined;
function use_zone(zone: string) {
  saved_zone ??= process.env.TZ ?? '';
  process.env.TZ = zone;
}
afterEach(() => {
  if (saved_zone === undefined) return;
  if (saved_zone === '') delete process.env.TZ;
  else process.env.TZ = saved_zone;
  saved_zone = undefined;
});

describe('compute_streaks', () => {
  // Local noon of a zone with daylight saving: the same UTC date, and 2024-03-10 has 23 hours.
  const at = (text: string) => {
    use_zone('America/New_York');
    return new Date(`${text}T12:00:00`);
  };
  const today = '2024-03-11';
  const day = (text: string) => `day-${utc_day_number(...(text.split('-').map(Number) as [number, number, number]))}`;
  const cases: [string, Record<string, unknown> | null | undefined, string, number, number][] = [
    ['no map', undefined, today, 0, 0],
    ['an empty map', {}, today, 0, 0],
    ['across the spring change', { '2024-03-09': 5, '2024-03-10': 5, '2024-03-11': 5 }, today, 3, 3],
    ['across the autumn change', { '2024-11-02': 1, '2024-11-03': 1, '2024-11-04': 1 }, '2024-11-04', 3, 3],
    ['yesterday and the day before, not today', { '2024-03-09': 1, '2024-03-10': 9 }, today, 2, 2],
    ['today and three days ago', { '2024-03-11': 1, '2024-03-08': 1 }, today, 1, 1],
    ['a run that ended two days ago', { '2024-03-01': 1, '2024-03-02': 1, '2024-03-09': 1 }, today, 0, 2],
    ['day keys form a run', { 'day-19000': 1, 'day-19001': 4 }, today, 0, 2],
    ['a day key and a date key of the same day count once', { [day('2024-03-11')]: 3, '2024-03-11': 2, '2024-03-10': 1 }, today, 2, 2],
    ['a day key joins date keys', { [day('2024-03-10')]: 3, '2024-03-11': 2 }, today, 2, 2],
    ['a future date counts only for the longest', { '2024-03-12': 1, '2024-03-13': 1, '2024-03-14': 1, '2024-03-11': 1 }, today, 1, 4],
    ['malformed keys are skipped', { 'day-x': 1, '2024-05': 1, 'x-y-z': 1, '2024-03-11-1': 1, hello: 1 }, today, 0, 0],
    ['a date beyond the calendar is skipped', { '999999999-01-01': 1, '2024-03-11': 1 }, today, 1, 1],
    ['a day key read from its leading digits', { 'day-19000abc': 1, 'day-19001': 1 }, today, 0, 2],
    ['zero, negative and non-numeric values are skipped', { '2024-03-11': 0, '2024-03-10': -3, '2024-03-09': '7', '2024-03-08': null }, today, 0, 0],
    ['not-a-number is skipped', { '2024-03-11': Number.NaN }, today, 0, 0],
  ];
  it.each(cases)('%s', (_name, activity, now, current, longest) => {
    expect(compute_streaks(activity, at(now))).toEqual({ currentStreak: current, longestStreak: longest });
  });

  it('reads the clock when no date is given', () => {
    const now = new Date();
    const key = `${now.getUTCFullYear()}-${now.getUTCMonth() + 1}-${now.getUTCDate()}`;
    expect(compute_streaks({ [key]: 10 })).toEqual({ currentStreak: 1, longestStreak: 1 });
  });
});

// Dictations are stored under their UTC date, so today is the UTC date wherever the user is.
// POSIX zone names count the other way: Etc/GMT+5 is five hours west of UTC.
describe('compute_streaks around midnight in other zones', () => {
  const run = { '2024-05-13': 1, '2024-05-14': 1, '2024-05-15': 1 };
  const cases: [string, string, number, string, Record<string, number>, number, number][] = [
    // zone, local time as a reminder, offset in minutes west of UTC, the instant, activity, current, longest
    ['Etc/GMT+5', '14 May 8:05 pm', 300, '2024-05-15T01:05:00Z', { '2024-05-15': 12 }, 1, 1],
    ['Etc/GMT+5', '14 May 11:30 pm', 300, '2024-05-15T04:30:00Z', run, 3, 3],
    ['Etc/GMT+5', '15 May 0:30 am', 300, '2024-05-15T05:30:00Z', run, 3, 3],
    ['Asia/Kolkata', '14 May 11:50 pm', -330, '2024-05-14T18:20:00Z', { '2024-05-14': 1 }, 1, 1],
    ['Asia/Kolkata', '15 May 3:10 am', -330, '2024-05-14T21:40:00Z', { '2024-05-12': 1, '2024-05-13': 1 }, 2, 2],
    ['Asia/Kolkata', '15 May 5:29 am', -330, '2024-05-14T23:59:00Z', { '2024-05-13': 1 }, 1, 1],
    ['Asia/Kolkata', '15 May 5:31 am', -330, '2024-05-15T00:01:00Z', { '2024-05-13': 1 }, 0, 1],
    ['Etc/GMT+12', '14 May 11:30 pm', 720, '2024-05-15T11:30:00Z', run, 3, 3],
    ['Etc/GMT+12', '15 May 0:30 am', 720, '2024-05-15T12:30:00Z', run, 3, 3],
    ['Etc/GMT+12', '14 May 11:30 am', 720, '2024-05-14T23:30:00Z', { '2024-05-15': 1 }, 0, 1],
  ];
  it.each(cases)('%s, %s', (zone, _local, offset, instant, activity, current, longest) => {
    use_zone(zone);
    const now = new Date(instant);
    // The zone is in force, or the case would prove nothing.
    expect(now.getTimezoneOffset()).toBe(offset);
    expect(compute_streaks(activity, now)).toEqual({ currentStreak: current, longestStreak: longest });
  });
});
