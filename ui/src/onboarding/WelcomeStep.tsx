import { ArrowRight, Lock } from 'lucide-react';
import mark from '../assets/velmorin-mark.svg';

export function WelcomeStep({ onNext }: { onNext: () => void }) {
  return (
    <div className="onboarding-step onboarding-welcome">
      <img src={mark} width={56} height={56} alt="Velmorin mark" />
      <h2 className="onboarding-title">Speak at the speed of thought.</h2>
      <p className="onboarding-line">Dictate anywhere on your desktop and turn speech into polished text with local AI.</p>
      <p className="onboarding-note">
        <Lock size={13} aria-hidden="true" /> Voice and AI rewriting stay on your device.
      </p>
      <button type="button" className="onboarding-primary" onClick={onNext}>
        Set Up Velmorin <ArrowRight size={15} aria-hidden="true" />
      </button>
    </div>
  );
}
