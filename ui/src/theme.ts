import { accent_or_default } from './app_config';

const DEFAULT_RGB = [0, 122, 255];

// Each pair of "#rrggbb" that reads as hex replaces its default component; anything
// else keeps the default, so a malformed accent still yields a usable colour.
export function accent_rgb(accent: string): string {
  const hex = accent.replace('#', '');
  const rgb = [...DEFAULT_RGB];
  if (hex.length === 6) {
    for (let i = 0; i < 3; i++) {
      const pair = hex.slice(i * 2, i * 2 + 2);
      if (/^[0-9a-f]{2}$/i.test(pair)) rgb[i] = parseInt(pair, 16);
    }
  }
  return rgb.join(', ');
}

export function accent_properties(accent: string): Array<[string, string]> {
  const rgb = accent_rgb(accent);
  return [
    ['--accent-color', accent],
    ['--accent-rgb', rgb],
    ['--accent-surface', `rgba(${rgb}, 0.09)`],
    ['--accent-surface-hover', `rgba(${rgb}, 0.16)`],
    ['--accent-border', `rgba(${rgb}, 0.32)`],
    ['--accent-border-subtle', `rgba(${rgb}, 0.18)`],
    ['--accent-glow', `0 0 25px rgba(${rgb}, 0.3)`],
    ['--accent-shadow', `0 8px 24px rgba(${rgb}, 0.25)`],
    ['--accent-gradient', `linear-gradient(135deg, ${accent}, rgba(${rgb}, 0.75))`],
  ];
}

export interface ThemeSettings {
  theme: string;
  accent_color: string | null | undefined;
}

// The inline properties stay until the next call and win over the style sheet's
// accent defaults in both themes.
export function apply_theme(settings: ThemeSettings): void {
  const root = document.documentElement;
  root.setAttribute('data-theme', settings.theme);
  document.body.setAttribute('data-theme', settings.theme);
  for (const [property, value] of accent_properties(accent_or_default(settings.accent_color))) {
    root.style.setProperty(property, value);
  }
}
