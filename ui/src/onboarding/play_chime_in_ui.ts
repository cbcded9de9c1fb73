import { invoke_command } from '../platform/bridge';

export const CHIME_URL = '/assets/chime-tQkiHpVb.mp3';

// The chime in the page, for the dictations onboarding makes silent in the backend; when
// the page cannot play it, the backend plays it instead.
export function play_chime_in_ui(): void {
  const fallback = () => {
    invoke_command('play_chime_test').catch(() => undefined);
  };
  try {
    const audio = new Audio(CHIME_URL);
    audio.volume = 0.6;
    const playing = audio.play();
    if (playing) playing.catch(fallback);
  } catch {
    fallback();
  }
}
