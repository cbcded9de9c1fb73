import { describe, expect, it } from 'vitest';
import type { HistoryEntry } from '../dashboard_data';
import { counted, shown_text, word_count } from './entry_text';
import { filter_history, group_by_day, searchable } from './history_list';

function entry(id: number, text: string, raw_text: string | null = null, timestamp = 1_715_000_000): HistoryEntry {
  return { id, timestamp, text, raw_text, is_ai_edited: raw_text !== null, is_undone: false };
}

describe('search', () => {
  const list = [
    entry(1, 'Send the Report today'),
    entry(2, 'lunch at noon', 'um lunch at noon report'),
    entry(3, 'reportage'),
    entry(4, 'nothing here', ''),
  ];
  const ids = (query: string) => filter_history(list, query, () => searchable(list)).map((e) => e.id);
  it.each([
    ['', [1, 2, 3, 4]],
    ['   ', [1, 2, 3, 4]],
    ['REPORT', [1, 2, 3]],
    [' report', [1, 2]],
    ['um lunch', [2]],
    ['missing', []],
  ])('the query %j shows %j', (query, expected) => {
    expect(ids(query)).toEqual(expected);
  });
});

describe('day groups', () => {
  const now = new Date(2024, 4, 14, 10, 0);
  const at = (day: number, hour: number) => new Date(2024, 4, day, hour).getTime() / 1000;
  it('titles today, yesterday and older days, in the order of their first entries', () => {
    const list = [
      entry(5, 'a', null, at(14, 9)),
      entry(4, 'b', null, at(14, 1)),
      entry(3, 'c', null, at(13, 23)),
      entry(2, 'd', null, at(2, 12)),
      entry(1, 'e', null, at(13, 8)),
    ];
    const groups = group_by_day(list, now);
    expect(groups.map((g) => [g.title, g.items.map((e) => e.id)])).toEqual([
      ['TODAY', [5, 4]],
      ['YESTERDAY', [3, 1]],
      [new Date(2024, 4, 2).toLocaleDateString(undefined, { month: 'short', day: 'numeric', year: 'numeric' }).toUpperCase(), [2]],
    ]);
    expect(groups[0].dateKey).toBe(new Date(2024, 4, 14).toDateString());
  });

  it('keeps each local day whole across daylight-saving changes', () => {
    const saved_zone = process.env.TZ;
    process.env.TZ = 'America/New_York';
    try {
      // 2024-03-10 has 23 hours there, 2024-11-03 has 25.
      const seconds = (text: string) => new Date(text).getTime() / 1000;
      const list = [
        entry(6, 'a', null, seconds('2024-11-04T00:05:00')),
        entry(5, 'b', null, seconds('2024-11-03T23:55:00')),
        entry(4, 'c', null, seconds('2024-11-03T00:05:00')),
        entry(3, 'd', null, seconds('2024-11-02T23:55:00')),
        entry(2, 'e', null, seconds('2024-03-11T00:00:00')),
        entry(1, 'f', null, seconds('2024-03-10T23:59:59')),
        entry(0, 'g', null, seconds('2024-03-10T00:00:00')),
      ];
      const groups = group_by_day(list, new Date(2025, 0, 1));
      expect(groups.map((g) => [g.dateKey, g.items.map((e) => e.id)])).toEqual([
        ['Mon Nov 04 2024', [6]],
        ['Sun Nov 03 2024', [5, 4]],
        ['Sat Nov 02 2024', [3]],
        ['Mon Mar 11 2024', [2]],
        ['Sun Mar 10 2024', [1, 0]],
      ]);
      // Oldest first: the short day ends at its midnight, not 24 hours after the last one.
      const rising = [entry(7, 'h', null, seconds('2024-03-10T12:00:00')), entry(8, 'i', null, seconds('2024-03-11T00:30:00'))];
      expect(group_by_day(rising, new Date(2025, 0, 1)).map((g) => g.items.map((e) => e.id))).toEqual([[7], [8]]);
    } finally {
      process.env.TZ = saved_zone;
    }
  });

  it('takes yesterday across a month boundary', () => {
    const groups = group_by_day([entry(1, 'x', null, new Date(2024, 3, 30, 20).getTime() / 1000)], new Date(2024, 4, 1, 9));
    expect(groups[0].title).toBe('YESTERDAY');
  });
});

describe('entry texts', () => {
  it.each([
    ['the text when not undone', { is_undone: false, raw_text: 'raw' }, 'text'],
    ['the raw text when undone', { is_undone: true, raw_text: 'raw' }, 'raw'],
    ['the text when undone without a raw text', { is_undone: true, raw_text: '' }, 'text'],
  ])('shows %s', (_case, change, expected) => {
    expect(shown_text({ ...entry(1, 'text'), ...change })).toBe(expected);
  });

  it.each([
    ['one', 1],
    ['  two\twords\n', 2],
    ['', 0],
    ['   ', 0],
  ])('counts the words of %j', (text, count) => {
    expect(word_count(text)).toBe(count);
  });

  it('says 1 word and 2 words', () => {
    expect([counted(1, 'word'), counted(2, 'word'), counted(0, 'dictation')]).toEqual(['1 word', '2 words', '0 dictations']);
  });
});
