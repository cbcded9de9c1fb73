import { AlertTriangle, ArrowRight, Sparkles } from 'lucide-react';
import {
  both_ready,
  find_profile,
  language_card,
  speech_card,
  status_of,
  type ModelSetup,
  type SetupState,
} from './model_setup';
import { ModelStatusRow } from './ModelStatusRow';
import { ProfileCards } from './ProfileCards';

interface Props {
  state: SetupState;
  setup: ModelSetup;
  onContinue: () => void;
}

const OTHER_SETUP = 'You picked a different setup from the recommendation. You can change models later in Settings.';

// Installs the chosen pair of models, one download at a time.
export function ModelSetupStep({ state, setup, onContinue }: Props) {
  const profile = find_profile(state.chosen);
  const speech = speech_card(profile);
  const language = language_card(profile);
  const speech_status = status_of(state, profile.speech);
  const language_status = status_of(state, profile.language);
  const ready = both_ready(state);
  const statuses = [speech_status.status, language_status.status];
  const retry = statuses.some((status) => status === 'failed' || status === 'cancelled');
  const checking = statuses.includes('checking');
  const { recommendation } = state;

  let label = 'Download & Set Up';
  if (ready) label = 'Continue';
  else if (state.busy) label = 'Setting up…';
  else if (retry) label = 'Retry Download';

  return (
    <div className="onboarding-step">
      <h2 className="onboarding-title">Set up Velmorin</h2>
      <p className="onboarding-line">Velmorin runs on your PC, so it needs a voice model and an AI model. They download once.</p>
      <div className="onboarding-specs">
        <Sparkles size={14} aria-hidden="true" /> {recommendation ? recommendation.specs_summary : 'Checking this PC…'}
      </div>
      <ProfileCards chosen={state.chosen} recommended={recommendation?.profile ?? null} locked={state.busy} onChoose={(key) => setup.choose(key)} />
      {recommendation && (
        <p className="onboarding-reason">{recommendation.profile === state.chosen ? recommendation.reason : OTHER_SETUP}</p>
      )}
      <div className="onboarding-models">
        <ModelStatusRow title="Voice model" detail={`Whisper ${speech.name} · ${speech.size}`} card={speech} status={speech_status} />
        <ModelStatusRow title="AI model" detail={`${language.name} · ${language.size}`} card={language} status={language_status} />
      </div>
      {state.error && (
        <div className="onboarding-error" role="alert">
          <AlertTriangle size={14} aria-hidden="true" /> {state.error}
        </div>
      )}
      <button
        type="button"
        className="onboarding-primary"
        disabled={!ready && (state.busy || checking)}
        onClick={ready ? onContinue : () => void setup.run()}
      >
        {label}
        {!state.busy && <ArrowRight size={15} aria-hidden="true" />}
      </button>
      {state.busy && (
        <button type="button" className="onboarding-link" onClick={() => setup.cancel()}>
          Cancel download
        </button>
      )}
    </div>
  );
}
