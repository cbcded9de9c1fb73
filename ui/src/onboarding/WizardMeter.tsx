import { SIGNAL_THRESHOLD, meter_bar_height } from './wizard_state';

const BARS = Array.from({ length: 25 }, (_, index) => index);

// The microphone step's meter: a hump of bars that rises with the level.
export function WizardMeter({ level }: { level: number }) {
  const lit = level > SIGNAL_THRESHOLD;
  return (
    <div className="onboarding-meter" data-testid="onboarding-meter" aria-hidden="true">
      {BARS.map((index) => (
        <span key={index} className={lit ? 'lit' : undefined} style={{ height: meter_bar_height(index, level) }} />
      ))}
    </div>
  );
}
