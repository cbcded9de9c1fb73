import { ERROR, IDLE, RECORDING, TRANSCRIBING } from './pill_states';

export const RESULT_LINGER_MS = 1500;
export const ERROR_LINGER_MS = 2000;

export interface TranscriptionResult {
  text: string;
  engine: string;
}

// A pending return to idle; a new serial replaces (and so cancels) the one before.
export interface IdleTimer {
  serial: number;
  ms: number;
}

export interface PillMachineState {
  state: string;
  seconds: number;
  engine: string | null;
  onboarded: boolean;
  timer: IdleTimer | null;
  timer_serial: number;
}

export type PillAction =
  | { type: 'hotkey-pressed' }
  | { type: 'hotkey-released' }
  | { type: 'phase-change'; phase: string }
  | { type: 'transcription-result'; result: Partial<TranscriptionResult> | null }
  | { type: 'transcription-error' }
  | { type: 'timer-fired'; serial: number }
  | { type: 'onboarded'; onboarded: boolean }
  | { type: 'start-clicked' }
  | { type: 'stop-clicked' }
  | { type: 'busy-clicked' }
  | { type: 'tick' };

export const INITIAL_PILL: PillMachineState = {
  state: IDLE,
  seconds: 0,
  engine: null,
  onboarded: false,
  timer: null,
  timer_serial: 0,
};

const DICTATION_EVENTS = new Set<PillAction['type']>([
  'hotkey-pressed',
  'hotkey-released',
  'phase-change',
  'transcription-result',
  'transcription-error',
]);

function enter(current: PillMachineState, state: string): PillMachineState {
  const seconds = state === RECORDING && current.state !== RECORDING ? 0 : current.seconds;
  return { ...current, state, seconds };
}

function cancel_timer(current: PillMachineState): PillMachineState {
  return { ...current, timer: null };
}

function arm_timer(current: PillMachineState, ms: number): PillMachineState {
  const serial = current.timer_serial + 1;
  return { ...current, timer: { serial, ms }, timer_serial: serial };
}

// One step of the overlay's state: events, clicks and timers, taken in arrival order.
export function pill_reducer(current: PillMachineState, action: PillAction): PillMachineState {
  if (DICTATION_EVENTS.has(action.type) && !current.onboarded) return current;
  switch (action.type) {
    case 'hotkey-pressed':
      return { ...enter(cancel_timer(current), RECORDING), engine: null };
    case 'hotkey-released':
      return enter(current, TRANSCRIBING);
    case 'phase-change':
      return enter(current, action.phase);
    case 'transcription-result': {
      const text = typeof action.result?.text === 'string' ? action.result.text : '';
      const after =
        text.trim() !== ''
          ? { ...current, engine: String(action.result?.engine ?? '') }
          : enter(current, IDLE);
      return arm_timer(after, RESULT_LINGER_MS);
    }
    case 'transcription-error':
      return arm_timer(enter(current, ERROR), ERROR_LINGER_MS);
    case 'timer-fired':
      if (current.timer?.serial !== action.serial) return current;
      return enter(cancel_timer(current), IDLE);
    case 'onboarded':
      if (action.onboarded === current.onboarded) return current;
      return { ...enter(cancel_timer(current), IDLE), engine: null, onboarded: action.onboarded };
    case 'start-clicked':
      return enter(cancel_timer(current), RECORDING);
    case 'stop-clicked':
      return enter(cancel_timer(current), TRANSCRIBING);
    case 'busy-clicked':
      return cancel_timer(current);
    case 'tick':
      return current.state === RECORDING ? { ...current, seconds: current.seconds + 1 } : current;
  }
}
