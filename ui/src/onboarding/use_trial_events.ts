import { useEffect, useReducer, useRef } from 'react';
import { useAudioLevel } from '../platform/audio_level';
import { useBackendEvent } from '../platform/use_backend_event';
import { play_chime_in_ui } from './play_chime_in_ui';
import { INITIAL_TRIAL, trial_event, type TrialState } from './wizard_state';

const VOLUME_FAILURE = 'Volume listener error';
const HOTKEY_FAILURE = 'Hotkey listener error';

// The microphone level and the trial dictations, followed whatever step is shown: the
// backend keeps the shortcut live during setup and reports its dictations here.
export function useTrialEvents(): TrialState {
  const [state, dispatch] = useReducer(trial_event, INITIAL_TRIAL);
  const ticker = useRef<ReturnType<typeof setInterval> | null>(null);
  const stop_ticker = () => {
    if (ticker.current) clearInterval(ticker.current);
    ticker.current = null;
  };
  useEffect(() => stop_ticker, []);

  useAudioLevel(({ payload }) => {
    if (typeof payload === 'number' && Number.isFinite(payload)) dispatch({ type: 'audio-volume', level: payload });
  }, VOLUME_FAILURE);
  useBackendEvent(
    'hotkey-pressed',
    () => {
      dispatch({ type: 'hotkey-pressed' });
      play_chime_in_ui();
      stop_ticker();
      ticker.current = setInterval(() => dispatch({ type: 'tick' }), 1000);
    },
    true,
    HOTKEY_FAILURE,
  );
  useBackendEvent(
    'hotkey-released',
    () => {
      dispatch({ type: 'hotkey-released' });
      play_chime_in_ui();
      stop_ticker();
    },
    true,
    HOTKEY_FAILURE,
  );
  useBackendEvent<string>(
    'onboarding-transcribed',
    ({ payload }) => dispatch({ type: 'onboarding-transcribed', text: typeof payload === 'string' ? payload : '' }),
    true,
    HOTKEY_FAILURE,
  );
  useBackendEvent<string>(
    'onboarding-transcription-error',
    ({ payload }) => dispatch({ type: 'onboarding-transcription-error', message: typeof payload === 'string' ? payload : '' }),
    true,
    HOTKEY_FAILURE,
  );
  return state;
}
