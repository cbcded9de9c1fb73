import type { AppConfig } from '../app_config';
import { keycap_label } from '../format';

// A level must be above this to count as a signal from the microphone.
export const SIGNAL_THRESHOLD = 0.08;
export const NO_SPEECH = 'No speech detected. Hold the keys and speak clearly.';

export interface TrialState {
  level: number;
  signal: boolean;
  recording: boolean;
  transcribing: boolean;
  recognised: string;
  shortcutError: string | null;
  seconds: number;
}

export const INITIAL_TRIAL: TrialState = {
  level: 0,
  signal: false,
  recording: false,
  transcribing: false,
  recognised: '',
  shortcutError: null,
  seconds: 0,
};

export type TrialEvent =
  | { type: 'audio-volume'; level: number }
  | { type: 'hotkey-pressed' }
  | { type: 'hotkey-released' }
  | { type: 'onboarding-transcribed'; text: string }
  | { type: 'onboarding-transcription-error'; message: string }
  | { type: 'tick' };

// The wizard's answer to each backend event; the chime and the ticker are the caller's.
export function trial_event(state: TrialState, event: TrialEvent): TrialState {
  switch (event.type) {
    case 'audio-volume':
      return { ...state, level: event.level, signal: state.signal || event.level > SIGNAL_THRESHOLD };
    case 'hotkey-pressed':
      return { ...state, recording: true, transcribing: false, shortcutError: null, seconds: 0 };
    case 'hotkey-released':
      return { ...state, recording: false, transcribing: true };
    case 'onboarding-transcribed':
      if (event.text.trim() === '') return { ...state, transcribing: false };
      return { ...state, transcribing: false, recognised: event.text, shortcutError: null };
    case 'onboarding-transcription-error':
      return { ...state, transcribing: false, shortcutError: event.message || NO_SPEECH, recognised: '' };
    case 'tick':
      return { ...state, seconds: state.seconds + 1 };
  }
}

export function shortcut_learned(state: TrialState): boolean {
  return state.recognised !== '' && state.shortcutError === null;
}

export function hotkey_parts(hotkey: string): string[] {
  return hotkey.split('+').map((part) => part.trim());
}

export function shortcut_label(hotkey: string): string {
  return hotkey_parts(hotkey).map(keycap_label).join(' + ');
}

// The key that carries the four-pane logo on most PC keyboards.
export function shows_logo(part: string): boolean {
  const upper = part.toUpperCase();
  return upper.includes('META') || upper.includes('WIN');
}

// Height in px of meter bar `index` (0 to 24): a hump centred on bar 12.
export function meter_bar_height(index: number, level: number): number {
  if (level <= SIGNAL_THRESHOLD) return 4;
  const w = Math.cos(((Math.abs(index - 12) / 12) * Math.PI) / 2);
  return Math.max(5, Math.min(28, level * 90 * (w * 1.5 + 0.3)));
}

export function format_seconds(seconds: number): string {
  return `${Math.floor(seconds / 60)}:${String(seconds % 60).padStart(2, '0')}`;
}

// The settings saved on finishing: first-run setup complete, the tour still to come.
export function finished_settings(config: AppConfig, speech: string, language: string, useGpu: boolean): AppConfig {
  return { ...config, has_onboarded: true, guided_tour_completed: false, model_size: speech, llm_model: language, use_gpu: useGpu };
}
