import { AnimatePresence, m, useReducedMotion } from 'motion/react';
import { ChevronLeft, X } from 'lucide-react';
import { useEffect, useRef, useState, type ReactNode } from 'react';
import type { AppConfig } from '../app_config';
import { ConfirmDialog } from '../dashboard/ConfirmDialog';
import { DialogSurface } from '../dialogs/dialog_surface';
import { invoke_command } from '../platform/bridge';
import { MicrophoneStep } from './MicrophoneStep';
import { find_profile, gpu_choice, language_card, speech_card, status_of } from './model_setup';
import { ModelSetupStep } from './ModelSetupStep';
import { ReadyStep } from './ReadyStep';
import { ShortcutStep } from './ShortcutStep';
import { useModelSetup } from './use_model_setup';
import { useTrialEvents } from './use_trial_events';
import { WelcomeStep } from './WelcomeStep';
import { finished_settings, shortcut_label } from './wizard_state';
import './onboarding.css';

export interface OnboardingWizardProps {
  config: AppConfig;
  saveConfig: (config: AppConfig) => Promise<void>;
  devices: string[];
  onComplete: (config: AppConfig) => Promise<void>;
}

const STEPS = 5;
const CARD_ENTER = { duration: 0.24, ease: [0.16, 1, 0.3, 1] as const };
const STEP_MOVE = { duration: 0.18 };
// The light-by-default colours, for the overlay and for the dialogs it opens.
const SURFACE = 'light-by-default';

// Fire and forget: these calls change nothing the wizard waits for.
function fire(name: string, args?: Record<string, unknown>) {
  invoke_command(name, args).catch(() => undefined);
}

// First-run setup, over the whole window: welcome, microphone, models, shortcut, ready.
export function OnboardingWizard({ config, saveConfig, devices, onComplete }: OnboardingWizardProps) {
  const [step, setStep] = useState(0);
  const [confirmExit, setConfirmExit] = useState(false);
  const trial = useTrialEvents();
  const { state: setupState, setup, licenceDialog } = useModelSetup();
  const finishing = useRef(false);
  // Under reduced motion the card and its steps appear in place, without moving or fading.
  const still = useReducedMotion() === true;

  useEffect(() => fire('set_pill_visibility', { visible: false }), []);

  const profile = find_profile(setupState.chosen);
  const speech = speech_card(profile);
  const language = language_card(profile);
  const hotkey = config.hotkey || 'Meta+Alt';
  const label = shortcut_label(hotkey);
  const next = () => setStep((shown) => Math.min(STEPS - 1, shown + 1));

  const save_models = async () => {
    try {
      await saveConfig({ ...config, model_size: profile.speech, llm_model: profile.language, use_gpu: gpu_choice(setupState) });
    } catch (error) {
      // Finishing saves the same choice again.
      console.error('Failed to save the chosen models:', error);
    }
    next();
  };

  const finish = async () => {
    if (finishing.current) return;
    finishing.current = true;
    const settings = finished_settings(config, profile.speech, profile.language, gpu_choice(setupState));
    fire('set_pill_visibility', { visible: true });
    try {
      await onComplete(settings);
    } finally {
      finishing.current = false;
    }
    fire('warm_llm');
  };

  let content: ReactNode;
  switch (step) {
    case 0:
      content = <WelcomeStep onNext={next} />;
      break;
    case 1:
      content = <MicrophoneStep config={config} saveConfig={saveConfig} devices={devices} level={trial.level} signal={trial.signal} onNext={next} />;
      break;
    case 2:
      content = <ModelSetupStep state={setupState} setup={setup} onContinue={() => void save_models()} />;
      break;
    case 3:
      content = <ShortcutStep hotkey={hotkey} trial={trial} onNext={next} />;
      break;
    default:
      content = (
        <ReadyStep
          rows={[
            { title: 'Microphone ready', detail: trial.signal ? 'Input signal verified' : 'No signal verified', done: trial.signal },
            { title: 'Voice model ready', detail: `Whisper ${speech.name}`, done: status_of(setupState, profile.speech).status === 'ready' },
            { title: 'AI model ready', detail: language.name, done: status_of(setupState, profile.language).status === 'ready' },
            { title: 'Shortcut learned', detail: `Hold ${label} to speak anywhere`, done: trial.recognised !== '' },
          ]}
          onLaunch={() => void finish()}
        />
      );
  }

  return (
    <div className={`onboarding-overlay layer-onboarding ${SURFACE}`} data-testid="onboarding">
      <DialogSurface.Provider value={SURFACE}>
        <m.div
          className="onboarding-card"
          initial={still ? false : { opacity: 0, scale: 0.97, y: 12 }}
          animate={{ opacity: 1, scale: 1, y: 0 }}
          transition={CARD_ENTER}
        >
          <div className="onboarding-top">
            {step > 0 ? (
              <button type="button" className="onboarding-icon-button" title="Back" aria-label="Back" onClick={() => setStep(step - 1)}>
                <ChevronLeft size={16} aria-hidden="true" />
              </button>
            ) : (
              <span className="onboarding-icon-space" />
            )}
            <div className="onboarding-progress">
              <div className="onboarding-segments" aria-hidden="true">
                {Array.from({ length: STEPS }, (_, index) => (
                  <span key={index} className={index === step ? 'is-current' : index < step ? 'is-done' : undefined} />
                ))}
              </div>
              <span className="onboarding-count">
                {step + 1} of {STEPS}
              </span>
            </div>
            <button type="button" className="onboarding-icon-button" title="Exit setup" aria-label="Exit setup" onClick={() => setConfirmExit(true)}>
              <X size={16} aria-hidden="true" />
            </button>
          </div>
          <AnimatePresence mode="wait" initial={false}>
            <m.div
              key={step}
              initial={still ? false : { opacity: 0, y: 8 }}
              animate={{ opacity: 1, y: 0 }}
              exit={still ? undefined : { opacity: 0, y: -8 }}
              transition={STEP_MOVE}
            >
              {content}
            </m.div>
          </AnimatePresence>
        </m.div>
        {licenceDialog}
        <ConfirmDialog
          open={confirmExit}
          title="Exit setup?"
          message="Velmorin isn't ready yet. You'll continue setup next time you open the app."
          confirmLabel="Exit Velmorin"
          cancelLabel="Keep setting up"
          destructive
          onConfirm={() => fire('exit_app')}
          onCancel={() => setConfirmExit(false)}
        />
      </DialogSurface.Provider>
    </div>
  );
}
