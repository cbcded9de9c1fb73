import { describe, expect, it } from 'vitest';
import { format_bytes, format_hotkey_label, keycap_label } from './format';

describe('format_bytes', () => {
  it.each([
    [0, '0 B'],
    [1, '1 B'],
    [500, '500 B'],
    [1023, '1023 B'],
    [1024, '1 KB'],
    [1536, '1.5 KB'],
    [1048575, '1024 KB'],
    [1048576, '1 MB'],
    [1572864, '1.5 MB'],
    [1024 ** 3, '1 GB'],
    [2.25 * 1024 ** 4, '2.3 TB'],
  ])('%d bytes reads %s', (bytes, text) => {
    expect(format_bytes(bytes)).toBe(text);
  });
});

describe('format_hotkey_label', () => {
  it.each([
    ['', ''],
    [undefined, ''],
    ['Meta+Alt', '⊞ Win+Alt'],
    ['meta+alt', '⊞ Win+Alt'],
    ['CTRL+SHIFT+D', 'Ctrl+Shift+D'],
    ['Control+Space', 'Ctrl+Space'],
    ['F9', 'F9'],
  ])('%s reads %s', (hotkey, label) => {
    expect(format_hotkey_label(hotkey)).toBe(label);
  });
});

describe('keycap_label', () => {
  it.each([
    [' cmd ', 'Win'],
    ['META', 'Win'],
    ['super', 'Win'],
    ['Command', 'Win'],
    ['control', 'Ctrl'],
    ['option', 'Alt'],
    ['ALT', 'Alt'],
    ['CTRL', 'Ctrl'],
    ['WIN', 'Win'],
    ['F5', 'F5'],
    ['SPACE', 'Space'],
  ])('%j reads %s', (token, label) => {
    expect(keycap_label(token)).toBe(label);
  });
});
