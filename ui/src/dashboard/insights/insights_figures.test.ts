import { describe, expect, it } from 'vitest';
import { EMPTY_STATS } from '../../test/dashboard_fixture';
import { GAUGE_ARC_LENGTH, gauge_dash_offset, heatmap_cells, heatmap_level, top_apps, voice_figures } from './insights_figures';

describe('the heatmap', () => {
  it.each([
    [0, 0],
    [1, 1],
    [200, 1],
    [201, 2],
    [400, 2],
    [401, 3],
    [800, 4],
    [801, 5],
    [5000, 5],
  ])('%d words give level %d', (words, level) => {
    expect(heatmap_level(words)).toBe(level);
  });

  it('covers 182 days up to today, adding the date key and the day key of each day', () => {
    const now = new Date(2024, 4, 14, 15, 30);
    const today_key = now.toISOString().slice(0, 10);
    const day_key = `day-${Math.floor(now.getTime() / 86_400_000)}`;
    const start = new Date(now);
    start.setDate(start.getDate() - 181);
    const cells = heatmap_cells({ [today_key]: 150, [day_key]: 51, [start.toISOString().slice(0, 10)]: 900, bogus: 7 }, now);
    expect(cells).toHaveLength(182);
    expect(cells[181]).toEqual({ dateKey: today_key, words: 201, level: 2 });
    expect(cells[0]).toMatchObject({ words: 900, level: 5 });
    expect(cells.slice(1, 181).every((cell) => cell.level === 0)).toBe(true);
    expect(heatmap_cells(undefined, now).every((cell) => cell.words === 0)).toBe(true);
  });
});

describe('the figures', () => {
  it('ranks applications by words, keeping the given order for ties, five at most', () => {
    const usage = { Slack: 10, Code: 50, Mail: 10, Docs: 70, Chat: 5, Notes: 10, Term: 1 };
    expect(top_apps(usage).map((app) => app.name)).toEqual(['Docs', 'Code', 'Slack', 'Mail', 'Notes']);
    expect(top_apps(undefined)).toEqual([]);
  });

  it.each([
    [0, GAUGE_ARC_LENGTH],
    [80, GAUGE_ARC_LENGTH / 2],
    [160, 0],
    [200, 0],
  ])('draws %d WPM with a dash offset of %d', (wpm, offset) => {
    expect(gauge_dash_offset(wpm)).toBeCloseTo(offset);
  });

  it.each([
    ['no statistics', null, [0, 0, 0]],
    ['no sessions counted', { total_words: 0, total_duration_secs: 30, sessions_count: 0 }, [30, 0, 0]],
    ['40 words in 120 s', { total_words: 40, total_duration_secs: 120, sessions_count: 2 }, [60, 20, 0]],
    ['4,000 words in 20 min', { total_words: 4000, total_duration_secs: 1200, sessions_count: 100 }, [12, 40, 80]],
  ])('the voice figures with %s', (_case, stats, [seconds, words, minutes]) => {
    const figures = voice_figures(stats && { ...EMPTY_STATS, ...stats });
    expect(figures).toEqual({ sessionSeconds: seconds, wordsPerSession: words, minutesSaved: minutes });
  });
});
