import type { AppConfig } from '../../app_config';

export interface OnboardingPlaceProps {
  config: AppConfig;
  saveConfig: (config: AppConfig) => Promise<void>;
  devices: string[];
  // Given the wizard's settings: saved with first-run setup complete, then welcomed.
  onComplete: (config: AppConfig) => Promise<void>;
}

// Where the first-run setup lives: mounted while first-run setup is not complete.
export function OnboardingPlace(_props: OnboardingPlaceProps) {
  return null;
}
