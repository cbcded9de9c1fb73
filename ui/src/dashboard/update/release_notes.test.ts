import { describe, expect, it } from 'vitest';
import { download_percent, release_note_lines } from './release_notes';

describe('release notes', () => {
  it.each([
    ['- Faster start\n\n* Fixed paste\n•Better hints', ['Faster start', 'Fixed paste', 'Better hints']],
    ['  -   Indented dash  \r\n**Bold stays half**\n• ', ['Indented dash', '*Bold stays half**']],
    ['<img src=x onerror="alert(1)">', ['<img src=x onerror="alert(1)">']],
    ['', ['Improvements and fixes.']],
    ['\n - \n\n', ['Improvements and fixes.']],
    [null, ['Improvements and fixes.']],
  ])('%j gives %j', (body, lines) => {
    expect(release_note_lines(body)).toEqual(lines);
  });
});

describe('download percent', () => {
  it.each([
    [5_000_000, 10_000_000, 50],
    [1, 3, 33],
    [2, 3, 67],
    [12, 10, 100],
    [5_000_000, null, 0],
    [5_000_000, 0, 0],
  ])('%d of %s is %d%%', (received, total, percent) => {
    expect(download_percent(received, total)).toBe(percent);
  });
});
