import { describe, expect, it } from 'vitest';
import { BAR_COUNT, format_duration, pill_state_entry, recording_bar_height } from './pill_states';

function bars(level: number): number[] {
  return Array.from({ length: BAR_COUNT }, (_, bar) => recording_bar_height(level, bar));
}

describe('recording bars', () => {
  it.each([
    [1, [22, 22, 22, 22, 22, 22, 22, 22, 15.5, 7.8, 8.4, 17.3]],
    [0.1, [4.2, 5.9, 7.1, 7.7, 7.4, 6.3, 4.7, 4, 4, 4, 4, 4]],
    [0, Array(BAR_COUNT).fill(4)],
  ])('a level of %d gives the heights %j', (level, heights) => {
    bars(level).forEach((height, bar) => expect(height, `bar ${bar}`).toBeCloseTo(heights[bar], 1));
  });
});

describe('pill states', () => {
  it.each([
    [0, '0:00'],
    [9, '0:09'],
    [75, '1:15'],
    [600, '10:00'],
  ])('%d seconds read %s', (seconds, text) => {
    expect(format_duration(seconds)).toBe(text);
  });

  it.each([
    ['recording', '#8B5CF6', 'Recording', '#8B5CF6'],
    ['transcribing', '#8B5CF6', 'Transcribing', '#007aff'],
    ['cleaning', '#8B5CF6', 'Cleaning', '#af52de'],
    ['inserting', '#8B5CF6', 'Inserting', '#30d158'],
    ['loading', '#8B5CF6', 'Loading', '#ff9500'],
    ['error', '#8B5CF6', 'Error', '#ff453a'],
    ['polishing', '#8B5CF6', 'Idle', '#555'],
    ['constructor', '#8B5CF6', 'Idle', '#555'],
  ])('%s with the accent %s reads %s in %s', (state, accent, label, colour) => {
    expect(pill_state_entry(state, accent)).toMatchObject({ label, colour });
  });
});
