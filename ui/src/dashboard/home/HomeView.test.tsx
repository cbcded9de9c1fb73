import { cleanup, fireEvent, render, screen, within } from '@testing-library/react';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { EMPTY_STATS } from '../../test/dashboard_fixture';
import type { AppStats, HistoryEntry } from '../dashboard_data';
import { HomeView, type HomeViewProps } from './HomeView';

afterEach(cleanup);

function stats(change: Partial<AppStats> = {}): AppStats {
  return { ...EMPTY_STATS, ...change };
}

function entry(id: number, change: Partial<HistoryEntry> = {}): HistoryEntry {
  return { id, timestamp: 1_715_000_000 + id, text: `text ${id}`, raw_text: null, is_ai_edited: false, is_undone: false, ...change };
}

function show(props: Partial<HomeViewProps> = {}) {
  const actions = { handleCopy: vi.fn(), onToggleUndo: vi.fn(), onExploreStyles: vi.fn(), onOpenSettings: vi.fn() };
  render(<HomeView stats={stats()} history={[]} copiedId={null} {...actions} {...props} />);
  return actions;
}

function card(label: string) {
  return screen.getAllByTestId('stat-card').find((element) => element.textContent?.includes(label))!;
}

describe('the statistics cards', () => {
  it.each([
    ['no dictation yet', stats(), '0', '0 WPM', 'Speak to measure speed'],
    ['999 words', stats({ total_words: 999 }), '999', '0 WPM', 'Speak to measure speed'],
    ['1,000 words', stats({ total_words: 1000, total_duration_secs: 1000 }), '1.0K', '60 WPM', '~1.5x vs typical typing'],
    ['15,432 words', stats({ total_words: 15_432, total_duration_secs: 7716 }), '15.4K', '120 WPM', '~3.0x vs typical typing'],
    ['a million words', stats({ total_words: 1_000_000, total_duration_secs: 1_000_000 }), '1000.0K', '60 WPM', '~1.5x vs typical typing'],
    ['300 words in 150 s', stats({ total_words: 300, total_duration_secs: 150 }), '300', '120 WPM', '~3.0x vs typical typing'],
  ])('with %s', (_case, figures, words, speed, subtitle) => {
    show({ stats: figures });
    expect(card('Total Words').textContent).toContain(`${words}Dictated locally on device`);
    expect(card('Average Speed').textContent).toContain(speed);
    expect(card('Average Speed').textContent).toContain(subtitle);
  });

  it('counts the streak up to yesterday', () => {
    // Activity is kept under UTC dates.
    const day = (back: number) => new Date(Date.now() - back * 86_400_000).toISOString().slice(0, 10);
    show({ stats: stats({ daily_activity: { [day(1)]: 5, [day(2)]: 5 } }) });
    expect(card('Usage Streak').textContent).toContain('2 Days');
    expect(card('Usage Streak').textContent).toContain('Consistent daily voice flow');
    cleanup();
    show();
    expect(card('Usage Streak').textContent).toContain('0 DaysStart dictating to build a streak');
  });

  it('shows no figures, counts and empty list before the figures have arrived', () => {
    show({ stats: null, history: [] });
    for (const [label, left] of [
      ['Total Words', 'Total WordsDictated locally on device'],
      ['Average Speed', 'Average Speed'],
      ['Usage Streak', 'Usage Streak'],
    ])
      expect(card(label).textContent).toBe(left);
    expect(screen.queryByText(/saved/)).toBeNull();
    expect(screen.queryByText('No dictations yet')).toBeNull();
  });
});

describe('the recent dictations', () => {
  it('lists the newest six and counts all', () => {
    show({ history: Array.from({ length: 10 }, (_, i) => entry(10 - i)) });
    const rows = screen.getAllByTestId('recent-row');
    expect(rows).toHaveLength(6);
    expect(within(rows[0]).getByText('text 10')).toBeTruthy();
    expect(screen.getByText('10 saved')).toBeTruthy();
  });

  it.each([
    ['a plain dictation', {}, 'Voice Dictation', 'none'],
    ['a rewrite without its spoken text', { is_ai_edited: true }, '✨ AI Cleaned', 'none'],
    ['a rewrite', { is_ai_edited: true, raw_text: 'um raw' }, '✨ AI Cleaned', 'Undo AI edit and view raw voice'],
    ['an undone rewrite', { is_ai_edited: true, raw_text: 'um raw', is_undone: true }, 'Raw Voice', 'Restore AI cleaned text'],
  ])('tags %s', (_case, change, tag, undo_title) => {
    const { onToggleUndo } = show({ history: [entry(1, change)] });
    const row = screen.getByTestId('recent-row');
    expect(within(row).getByText(tag)).toBeTruthy();
    if (undo_title === 'none') {
      expect(within(row).queryByTitle(/AI/)).toBeNull();
    } else {
      fireEvent.click(within(row).getByTitle(undo_title));
      expect(onToggleUndo).toHaveBeenCalledWith(entry(1).timestamp);
    }
  });

  it('copies the shown text and marks every row of the copied second', () => {
    const shared = 1_715_000_500;
    const { handleCopy } = show({
      history: [
        entry(1, { timestamp: shared, is_ai_edited: true, raw_text: 'spoken', is_undone: true }),
        entry(2, { timestamp: shared }),
        entry(3),
      ],
      copiedId: shared,
    });
    const rows = screen.getAllByTestId('recent-row');
    expect(rows.map((row) => !!row.querySelector('.is-copied'))).toEqual([true, true, false]);
    fireEvent.click(within(rows[0]).getByTitle('Copy to clipboard'));
    expect(handleCopy).toHaveBeenCalledWith('spoken', shared);
  });

  it('invites a first dictation when the history is empty, and opens styles and settings', () => {
    const { onExploreStyles, onOpenSettings } = show();
    expect(screen.getByText('No dictations yet')).toBeTruthy();
    expect(screen.getByText('0 saved')).toBeTruthy();
    fireEvent.click(screen.getByRole('button', { name: /Adaptive Styles/ }));
    fireEvent.click(screen.getByRole('button', { name: 'Configure Hotkey' }));
    expect(onExploreStyles).toHaveBeenCalled();
    expect(onOpenSettings).toHaveBeenCalledWith('general');
  });
});
