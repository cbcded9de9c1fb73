import { ArrowDownToLine, Cpu, Mic, Power, RefreshCcw, Sparkles, type LucideIcon } from 'lucide-react';

export const IDLE = 'idle';
export const RECORDING = 'recording';
export const TRANSCRIBING = 'transcribing';
export const CLEANING = 'cleaning';
export const ERROR = 'error';

export interface PillStateEntry {
  label: string;
  colour: string;
  icon: LucideIcon;
}

// Fixed colours; recording takes the accent instead.
const ENTRIES: Record<string, PillStateEntry> = {
  recording: { label: 'Recording', colour: '', icon: Mic },
  transcribing: { label: 'Transcribing', colour: '#007aff', icon: Cpu },
  cleaning: { label: 'Cleaning', colour: '#af52de', icon: Sparkles },
  inserting: { label: 'Inserting', colour: '#30d158', icon: ArrowDownToLine },
  loading: { label: 'Loading', colour: '#ff9500', icon: RefreshCcw },
  idle: { label: 'Idle', colour: '#555', icon: Power },
  error: { label: 'Error', colour: '#ff453a', icon: Power },
};

// A state the table does not know looks idle but still counts as active.
export function pill_state_entry(state: string, accent: string): PillStateEntry {
  const entry = Object.hasOwn(ENTRIES, state) ? ENTRIES[state] : ENTRIES[IDLE];
  return state === RECORDING ? { ...entry, colour: accent } : entry;
}

export function is_idle(state: string): boolean {
  return state === IDLE;
}

export const PILL_WINDOW_HEIGHT = 36;

export function pill_window_width(active: boolean): number {
  return active ? 210 : 80;
}

// Whole minutes, a colon, then the remaining seconds with two digits.
export function format_duration(seconds: number): string {
  const whole = Math.max(0, Math.floor(seconds));
  return `${Math.floor(whole / 60)}:${String(whole % 60).padStart(2, '0')}`;
}

export const BAR_COUNT = 12;
export const FLAT_BAR_HEIGHT = 4;

// Height of waveform bar j while recording: the level shaped by a fixed sine profile.
export function recording_bar_height(level: number, bar: number): number {
  return Math.min(22, Math.max(FLAT_BAR_HEIGHT, level * 35 * (Math.sin(0.5 * bar) + 1.2)));
}
