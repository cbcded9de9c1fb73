import { beforeEach, describe, expect, it } from 'vitest';
import { accent_rgb, apply_theme } from './theme';

function property(name: string): string {
  return document.documentElement.style.getPropertyValue(name);
}

describe('apply_theme', () => {
  beforeEach(() => {
    document.documentElement.removeAttribute('style');
  });

  it('writes the theme to root and body and derives every accent value', () => {
    apply_theme({ theme: 'light', accent_color: '#FF9500' });
    expect(document.documentElement.getAttribute('data-theme')).toBe('light');
    expect(document.body.getAttribute('data-theme')).toBe('light');
    expect(property('--accent-color')).toBe('#FF9500');
    expect(property('--accent-rgb')).toBe('255, 149, 0');
    expect(property('--accent-surface')).toBe('rgba(255, 149, 0, 0.09)');
    expect(property('--accent-surface-hover')).toBe('rgba(255, 149, 0, 0.16)');
    expect(property('--accent-border')).toBe('rgba(255, 149, 0, 0.32)');
    expect(property('--accent-border-subtle')).toBe('rgba(255, 149, 0, 0.18)');
    expect(property('--accent-glow')).toBe('0 0 25px rgba(255, 149, 0, 0.3)');
    expect(property('--accent-shadow')).toBe('0 8px 24px rgba(255, 149, 0, 0.25)');
    expect(property('--accent-gradient')).toBe('linear-gradient(135deg, #FF9500, rgba(255, 149, 0, 0.75))');
  });

  it('falls back to the default accent when none is set', () => {
    apply_theme({ theme: 'dark', accent_color: '' });
    expect(property('--accent-color')).toBe('#007aff');
    expect(property('--accent-rgb')).toBe('0, 122, 255');
  });

  it('keeps an unknown theme as it is', () => {
    apply_theme({ theme: 'sepia', accent_color: '#007aff' });
    expect(document.documentElement.getAttribute('data-theme')).toBe('sepia');
    expect(document.body.getAttribute('data-theme')).toBe('sepia');
  });

  it('keeps a malformed accent text and the default for unreadable pairs', () => {
    apply_theme({ theme: 'dark', accent_color: 'red' });
    expect(property('--accent-color')).toBe('red');
    expect(property('--accent-rgb')).toBe('0, 122, 255');
  });
});

describe('accent_rgb', () => {
  it.each([
    ['#ff9500', '255, 149, 0'],
    ['ff9500', '255, 149, 0'],
    ['#000000', '0, 0, 0'],
    ['#zz9500', '0, 149, 0'],
    ['#ff95zz', '255, 149, 255'],
    ['#1g2233', '0, 34, 51'],
    ['#fff', '0, 122, 255'],
    ['#ff95000', '0, 122, 255'],
  ])('%s gives %s', (accent, rgb) => {
    expect(accent_rgb(accent)).toBe(rgb);
  });
});
