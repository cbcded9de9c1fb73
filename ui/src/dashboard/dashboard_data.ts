import type { AppConfig } from '../app_config';
import type { PresenceMap } from '../models/check_all_models';

// One dictation as get_history replies it.
export interface HistoryEntry {
  id: number;
  // Unix seconds.
  timestamp: number;
  text: string;
  // The text before the rewrite; null (or empty) when no rewrite was attempted.
  raw_text: string | null;
  is_ai_edited: boolean;
  is_undone: boolean;
}

// The usage counters as get_stats replies them.
export interface AppStats {
  total_words: number;
  total_duration_secs: number;
  sessions_count: number;
  start_timestamp: number;
  total_fixes: number;
  // Date key ("2024-05-14") to words dictated that day.
  daily_activity: Record<string, number>;
  // Application name to words dictated into it.
  app_usage: Record<string, number>;
}

export interface DownloadProgress {
  percent: number;
  downloaded: number;
  total: number;
}

// What the dashboard loads and keeps current, handed to its views as it stands.
export interface DashboardData {
  // Newest first.
  history: HistoryEntry[];
  // None until the first load answered.
  config: AppConfig | null;
  // None until the first full load answered; the history arrives with it.
  stats: AppStats | null;
  devices: string[];
  gpuName: string;
  downloadedModels: PresenceMap;
  downloadedLlms: PresenceMap;
  // Download key to the progress of a running download.
  downloadProgress: Record<string, DownloadProgress>;
}

export const VIEWS = ['home', 'insights', 'history', 'styles'] as const;
export type ViewKey = (typeof VIEWS)[number];

export type SettingsTab = 'general' | 'audio' | 'engine' | 'reset' | 'about';
export type EngineMode = 'whisper' | 'llm';

// check_gpu_availability: whether a dedicated card is present, and its description.
export type GpuProbe = [boolean, string];

export function gpu_name(probe: GpuProbe): string {
  return probe[1] ? probe[1] : 'Internal Graphics';
}

// GPU use switched on without a dedicated card is switched off again; null when nothing
// needs correcting.
export function gpu_corrected(config: AppConfig, probe: GpuProbe): AppConfig | null {
  return config.use_gpu === true && !probe[0] ? { ...config, use_gpu: false } : null;
}
