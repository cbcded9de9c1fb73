import { describe, expect, it } from 'vitest';
import { meter_fill, meter_percent } from './meter_scale';
import { key_name_for_code, shortcut_label } from './shortcut_keys';

describe('key names', () => {
  // The codes the hotkey thread names; the page must save exactly these names.
  it.each([
    [0x31, 'Key1'],
    [0x20, 'Space'],
    [0x26, 'Up'],
    [0x5a, 'Z'],
    [0x78, 'F9'],
    [0x83, 'F20'],
    [0x65, 'Numpad5'],
    [0xbd, 'Minus'],
    [0xde, 'Apostrophe'],
    [0, null],
    [0xe5, null],
    [0x10, null],
  ])('code %i is %s', (code, name) => {
    expect(key_name_for_code(code)).toBe(name);
  });

  it.each([
    ['CTRL+Key1', 'Ctrl+1'],
    ['SHIFT+Space', 'Shift+Space'],
    ['CTRL+ALT+Up', 'Ctrl+Alt+↑'],
    ['WIN+Numpad7', 'WIN+Num 7'],
    ['Meta+Alt', '⊞ Win+Alt'],
    ['CTRL+SHIFT+D', 'Ctrl+Shift+D'],
    ['ALT+Minus', 'Alt+-'],
    ['F9', 'F9'],
    ['CTRL+!', 'Ctrl+!'],
    ['', ''],
  ])('%s shows as %s', (hotkey, label) => {
    expect(shortcut_label(hotkey)).toBe(label);
  });
});

describe('meter scale', () => {
  it.each([
    [0, 0, 0],
    [0.004, 0, 0.01],
    [0.2, 20, 0.5],
    [0.4, 40, 1],
    [1, 100, 1],
    [1.7, 100, 1],
  ])('level %d shows %d% with the track %d full', (level, percent, fill) => {
    expect(meter_percent(level)).toBe(percent);
    expect(meter_fill(level)).toBeCloseTo(fill, 10);
  });
});
