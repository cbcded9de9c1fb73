import type { KeyboardEvent } from 'react';
import { SETUP_PROFILES, language_card, speech_card, type ProfileKey } from './model_setup';

interface Props {
  chosen: ProfileKey;
  recommended: string | null;
  locked: boolean;
  onChoose: (key: ProfileKey) => void;
}

// The two ready-made setups, as a radio group; locked while a setup run is in progress.
export function ProfileCards({ chosen, recommended, locked, onChoose }: Props) {
  const on_key = (key: ProfileKey) => (event: KeyboardEvent) => {
    if (event.key !== 'Enter' && event.key !== ' ') return;
    event.preventDefault();
    if (!locked) onChoose(key);
  };
  return (
    <div className="onboarding-profiles" role="radiogroup" aria-label="Setup profile">
      {SETUP_PROFILES.map((profile) => (
        <div
          key={profile.key}
          role="radio"
          aria-checked={profile.key === chosen}
          aria-disabled={locked}
          tabIndex={0}
          className={`onboarding-profile${profile.key === chosen ? ' is-chosen' : ''}`}
          onClick={() => !locked && onChoose(profile.key)}
          onKeyDown={on_key(profile.key)}
        >
          <div className="onboarding-profile-head">
            <span className="onboarding-profile-name">{profile.name}</span>
            <span className="onboarding-radio" aria-hidden="true" />
          </div>
          {profile.key === recommended && <span className="onboarding-recommended">Recommended for this PC</span>}
          <div className="onboarding-profile-models">
            Whisper {speech_card(profile).name} + {language_card(profile).name}
          </div>
          <div className="onboarding-profile-description">{profile.description}</div>
        </div>
      ))}
    </div>
  );
}
