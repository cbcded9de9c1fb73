import type { AppConfig } from '../../app_config';
import { OnboardingWizard } from '../../onboarding/OnboardingWizard';

export interface OnboardingPlaceProps {
  config: AppConfig;
  saveConfig: (config: AppConfig) => Promise<void>;
  devices: string[];
  // Given the wizard's settings: saved with first-run setup complete, then welcomed.
  onComplete: (config: AppConfig) => Promise<void>;
}

// Where the first-run setup lives: mounted while first-run setup is not complete.
export function OnboardingPlace(props: OnboardingPlaceProps) {
  return <OnboardingWizard {...props} />;
}
