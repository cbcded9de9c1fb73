import { ArrowRight, Check, Mic } from 'lucide-react';
import { Keycaps } from './Keycaps';
import { format_seconds, shortcut_label, shortcut_learned, type TrialState } from './wizard_state';

const BARS = [0, 1, 2, 3, 4, 5];

function MiniPill({ trial }: { trial: TrialState }) {
  if (trial.recording) {
    return (
      <div className="onboarding-mini-pill is-recording">
        <span className="onboarding-rec-dot" aria-hidden="true" />
        <span>{format_seconds(trial.seconds)}</span>
        <span className="onboarding-mini-bars" aria-hidden="true">
          {BARS.map((index) => (
            <span key={index} style={{ animationDelay: `${0.12 * index}s` }} />
          ))}
        </span>
      </div>
    );
  }
  if (trial.transcribing) {
    return (
      <div className="onboarding-mini-pill">
        <span className="onboarding-mini-spinner" aria-hidden="true" /> Transcribing...
      </div>
    );
  }
  return (
    <div className="onboarding-mini-pill">
      <Mic size={13} aria-hidden="true" /> Ready
    </div>
  );
}

export function ShortcutStep({ hotkey, trial, onNext }: { hotkey: string; trial: TrialState; onNext: () => void }) {
  return (
    <div className="onboarding-step">
      <h2 className="onboarding-title">Learn your shortcut</h2>
      <p className="onboarding-line">
        Hold <strong>{shortcut_label(hotkey)}</strong> on your keyboard to speak.
        <br />
        Release when you’re done.
      </p>
      <Keycaps hotkey={hotkey} pressed={trial.recording} />
      <MiniPill trial={trial} />
      <div className="onboarding-result" aria-live="polite" data-testid="shortcut-result">
        {trial.recognised ? (
          <>
            <p className="onboarding-recognised">“{trial.recognised}”</p>
            <p className="onboarding-learned">
              <Check size={14} color="#10b981" aria-hidden="true" /> Shortcut learned
            </p>
          </>
        ) : trial.shortcutError ? (
          <p className="onboarding-trial-error">{trial.shortcutError}</p>
        ) : (
          <p className="onboarding-hint">Try it now. Your words will appear here.</p>
        )}
      </div>
      <button type="button" className="onboarding-primary" disabled={!shortcut_learned(trial)} onClick={onNext}>
        Continue <ArrowRight size={15} aria-hidden="true" />
      </button>
    </div>
  );
}
