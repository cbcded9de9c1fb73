import { useCallback, useEffect, useReducer } from 'react';
import { invoke_command } from '../platform/bridge';
import { useBackendEvent } from '../platform/use_backend_event';
import { INITIAL_PILL, pill_reducer, type TranscriptionResult } from './pill_machine';
import { ERROR, IDLE, RECORDING } from './pill_states';

const TICK_MS = 1000;

export interface PillMachine {
  state: string;
  seconds: number;
  engine: string | null;
  set_onboarded: (onboarded: boolean) => void;
  on_pill_click: () => void;
  on_stop: () => void;
}

// The click has already changed the state; a failed call is only reported.
function call_recording_command(name: 'start_recording' | 'stop_recording'): void {
  invoke_command(name).catch((error) => console.error(`Failed to call ${name}:`, error));
}

// The overlay's dictation state, held by the page's root. `listening` says whether this
// page is the overlay window, which alone follows the dictation events. The root reports
// each settings copy through `set_onboarded` in the order the copies arrive, so a change
// of onboarding is ordered among the events too.
export function usePillMachine(listening: boolean): PillMachine {
  const [machine, dispatch] = useReducer(pill_reducer, INITIAL_PILL);
  const { state, timer } = machine;

  useEffect(() => {
    if (!timer) return;
    const pending = setTimeout(() => dispatch({ type: 'timer-fired', serial: timer.serial }), timer.ms);
    return () => clearTimeout(pending);
  }, [timer]);

  const recording = state === RECORDING;
  useEffect(() => {
    if (!recording) return;
    const ticker = setInterval(() => dispatch({ type: 'tick' }), TICK_MS);
    return () => clearInterval(ticker);
  }, [recording]);

  useBackendEvent('hotkey-pressed', () => dispatch({ type: 'hotkey-pressed' }), listening);
  useBackendEvent('hotkey-released', () => dispatch({ type: 'hotkey-released' }), listening);
  useBackendEvent<unknown>(
    'phase-change',
    ({ payload }) => dispatch({ type: 'phase-change', phase: String(payload) }),
    listening,
  );
  useBackendEvent<Partial<TranscriptionResult> | null>(
    'transcription-result',
    ({ payload }) => dispatch({ type: 'transcription-result', result: payload }),
    listening,
  );
  useBackendEvent<unknown>(
    'transcription-error',
    ({ payload }) => {
      console.error('Transcription error:', payload);
      dispatch({ type: 'transcription-error' });
    },
    listening,
  );

  const set_onboarded = useCallback((onboarded: boolean) => dispatch({ type: 'onboarded', onboarded }), []);

  const on_pill_click = useCallback(() => {
    if (state === IDLE || state === ERROR) {
      call_recording_command('start_recording');
      dispatch({ type: 'start-clicked' });
    } else if (state === RECORDING) {
      call_recording_command('stop_recording');
      dispatch({ type: 'stop-clicked' });
    } else {
      dispatch({ type: 'busy-clicked' });
    }
  }, [state]);

  const on_stop = useCallback(() => {
    call_recording_command('stop_recording');
    dispatch({ type: 'stop-clicked' });
  }, []);

  return { state, seconds: machine.seconds, engine: machine.engine, set_onboarded, on_pill_click, on_stop };
}
