import type { AppStats } from '../dashboard_data';

// The typing speed, in words per minute, that dictation is compared against.
export const TYPING_WPM = 40;

export function format_total_words(stats: AppStats | null): string {
  if (!stats) return '0';
  const words = stats.total_words;
  return words >= 1000 ? `${(words / 1000).toFixed(1)}K` : String(words);
}

export function words_per_minute(stats: AppStats | null): number {
  if (!stats || !(stats.total_duration_secs > 0)) return 0;
  return Math.round((stats.total_words / Math.max(1, stats.total_duration_secs)) * 60);
}

export function speed_subtitle(wpm: number): string {
  return wpm > 0 ? `~${(wpm / TYPING_WPM).toFixed(1)}x vs typical typing` : 'Speak to measure speed';
}
