import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { compute_streaks, local_day_number } from './compute_streaks';

// A zone with daylight saving: 2024-03-10 has 23 hours, 2024-11-03 has 25.
const ZONE = 'America/New_York';
let saved_zone: string | undefined;
beforeAll(() => {
  saved_zone = process.env.TZ;
  process.env.TZ = ZONE;
});
afterAll(() => {
  process.env.TZ = saved_zone;
});

function at(text: string): Date {
  return new Date(`${text}T12:00:00`);
}

describe('compute_streaks', () => {
  const today = '2024-03-11';
  const day = (text: string) => `day-${local_day_number(...(text.split('-').map(Number) as [number, number, number]))}`;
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
    ['a day key read from its leading digits', { 'day-19000abc': 1, 'day-19001': 1 }, today, 0, 2],
    ['zero, negative and non-numeric values are skipped', { '2024-03-11': 0, '2024-03-10': -3, '2024-03-09': '7', '2024-03-08': null }, today, 0, 0],
    ['not-a-number is skipped', { '2024-03-11': Number.NaN }, today, 0, 0],
  ];
  it.each(cases)('%s', (_name, activity, now, current, longest) => {
    expect(compute_streaks(activity, at(now))).toEqual({ currentStreak: current, longestStreak: longest });
  });

  it('reads the clock when no date is given', () => {
    const now = new Date();
    const key = `${now.getFullYear()}-${now.getMonth() + 1}-${now.getDate()}`;
    expect(compute_streaks({ [key]: 10 })).toEqual({ currentStreak: 1, longestStreak: 1 });
  });
});
