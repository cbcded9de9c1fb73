import { useEffect } from 'react';
import { invoke_command, type BackendEvent } from './bridge';
import { useBackendEvent } from './use_backend_event';

// The program sends the microphone's level outside a dictation only for a few seconds after
// a window asked for it, so that a room's noise costs nothing while no meter shows it.
export const LEVEL_WATCH_RENEWAL_MS = 2000;

// Follows "audio-volume" while mounted, and keeps the level coming outside a dictation for as
// long as the component that shows it is there.
export function useAudioLevel(handler: (event: BackendEvent<unknown>) => void, failure_text?: string): void {
  useBackendEvent<unknown>('audio-volume', handler, true, failure_text);
  useEffect(() => {
    const watch = () =>
      invoke_command('watch_audio_level').catch((error) => console.warn('Failed to ask for the microphone level:', error));
    watch();
    const renewal = setInterval(watch, LEVEL_WATCH_RENEWAL_MS);
    return () => clearInterval(renewal);
  }, []);
}
