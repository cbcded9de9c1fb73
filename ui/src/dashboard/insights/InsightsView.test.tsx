import { cleanup, fireEvent, render, screen, within } from '@testing-library/react';
import { afterEach, describe, expect, it } from 'vitest';
import type { AppStats } from '../dashboard_data';
import { InsightsView } from './InsightsView';

afterEach(cleanup);

const STATS: AppStats = {
  total_words: 12_345,
  total_duration_secs: 6000,
  sessions_count: 100,
  start_timestamp: 0,
  total_fixes: 1234,
  daily_activity: {},
  app_usage: { Slack: 300, 'Visual Studio Code': 900, Mail: 20, Docs: 40, Chat: 10, Notes: 5, '<b>Term</b>': 1000 },
};

describe('the insights view', () => {
  it('shows zeros and empty places without statistics', () => {
    const { container } = render(<InsightsView stats={null} />);
    expect(within(screen.getByTestId('card-speed')).getByText('0')).toBeTruthy();
    expect(screen.getByText('0 speech cleanups applied')).toBeTruthy();
    expect(screen.getByText('TOTAL APPS USED | 0')).toBeTruthy();
    expect(screen.getByText('Start dictating in different apps to see your usage!')).toBeTruthy();
    expect(screen.getByText('0 day streak')).toBeTruthy();
    expect(screen.getByText('Longest Streak | 0 Days')).toBeTruthy();
    const cells = container.querySelectorAll('[data-testid="heatmap"] .heatmap-cell');
    expect(cells).toHaveLength(182);
    expect([...cells].every((cell) => cell.classList.contains('level-0'))).toBe(true);
    expect(cells[181].getAttribute('title')).toBe(`${new Date().toISOString().slice(0, 10)}: 0 words`);

    fireEvent.click(screen.getByRole('tab', { name: 'Your Voice' }));
    expect(screen.getAllByTestId('voice-card').map((card) => card.firstElementChild?.textContent)).toEqual([
      '0s',
      '0',
      '0 min',
    ]);
  });

  it('groups the figures, ranks five applications and shows their names as text', () => {
    const { container } = render(<InsightsView stats={STATS} />);
    expect(within(screen.getByTestId('card-speed')).getByText('123')).toBeTruthy();
    expect(within(screen.getByTestId('card-words')).getByText('12,345')).toBeTruthy();
    expect(screen.getByText('1,234 speech cleanups applied')).toBeTruthy();
    expect(screen.getByTitle('Filler words and repetitions removed by Smart Cleanup')).toBeTruthy();
    expect(screen.getByText('TOTAL APPS USED | 7')).toBeTruthy();
    const rows = screen.getAllByTestId('app-row');
    expect(rows.map((row) => row.textContent)).toEqual([
      '<b>Term</b>1,000 WORDS',
      'Visual Studio Code900 WORDS',
      'Slack300 WORDS',
      'Docs40 WORDS',
      'Mail20 WORDS',
    ]);
    expect(container.querySelector('b')).toBeNull();
    // 123 WPM of 160 leaves a quarter of the arc empty.
    const offset = Number(container.querySelector('.speed-gauge-value')?.getAttribute('stroke-dashoffset'));
    expect(offset).toBeCloseTo(169.65 * (1 - 123 / 160));
  });

  it('starts on the usage tab each time it is shown', () => {
    render(<InsightsView stats={STATS} />);
    fireEvent.click(screen.getByRole('tab', { name: 'Your Voice' }));
    expect(screen.getByText('Avg Session Length')).toBeTruthy();
    cleanup();
    render(<InsightsView stats={STATS} />);
    expect(screen.getByRole('tab', { name: 'Your Usage' }).getAttribute('aria-selected')).toBe('true');
  });
});
