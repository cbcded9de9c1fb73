import type { AppStats } from '../dashboard_data';
import { TYPING_WPM } from '../home/home_figures';

// The gauge's arc: half a circle of radius 54.
export const GAUGE_ARC_LENGTH = 169.65;
const GAUGE_FULL_WPM = 160;

export function insights_wpm(stats: AppStats | null): number {
  if (!stats) return 0;
  return Math.round((stats.total_words / Math.max(1, stats.total_duration_secs)) * 60);
}

export function gauge_dash_offset(wpm: number): number {
  const fraction = Math.min(1, Math.max(0, wpm / GAUGE_FULL_WPM));
  return GAUGE_ARC_LENGTH * (1 - fraction);
}

const GROUPED = new Intl.NumberFormat();

export function grouped(value: number | undefined): string {
  return GROUPED.format(value ?? 0);
}

export interface AppRank {
  name: string;
  words: number;
}

// Most words first; equal counts keep the order the map gave.
export function top_apps(usage: Record<string, number> | undefined, count = 5): AppRank[] {
  return Object.entries(usage ?? {})
    .map(([name, words]) => ({ name, words }))
    .sort((a, b) => b.words - a.words)
    .slice(0, count);
}

export interface HeatmapCell {
  dateKey: string;
  words: number;
  level: number;
}

export const HEATMAP_DAYS = 182;
const DAY_MS = 86_400_000;

function count_of(value: unknown): number {
  return typeof value === 'number' && Number.isFinite(value) ? value : 0;
}

export function heatmap_level(words: number): number {
  return words <= 0 ? 0 : Math.min(5, Math.ceil(words / 200));
}

// The last 182 days, oldest first, today last. Each day adds the words under its UTC date
// key and under its "day-" key.
export function heatmap_cells(activity: Record<string, number> | undefined, now: Date = new Date()): HeatmapCell[] {
  const cells: HeatmapCell[] = [];
  for (let i = 0; i < HEATMAP_DAYS; i++) {
    const moment = new Date(now);
    moment.setDate(moment.getDate() - (HEATMAP_DAYS - 1 - i));
    const dateKey = moment.toISOString().slice(0, 10);
    const dayKey = `day-${Math.floor(moment.getTime() / DAY_MS)}`;
    const words = count_of(activity?.[dateKey]) + count_of(activity?.[dayKey]);
    cells.push({ dateKey, words, level: heatmap_level(words) });
  }
  return cells;
}

export interface VoiceFigures {
  sessionSeconds: number;
  wordsPerSession: number;
  minutesSaved: number;
}

export function voice_figures(stats: AppStats | null): VoiceFigures {
  const words = stats?.total_words ?? 0;
  const seconds = stats?.total_duration_secs ?? 0;
  const sessions = stats?.sessions_count || 1;
  return {
    sessionSeconds: Math.round(seconds / sessions),
    wordsPerSession: Math.round(words / sessions),
    minutesSaved: Math.max(0, Math.round(words / TYPING_WPM - seconds / 60)),
  };
}
