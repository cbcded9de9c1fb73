import { GuidedTour } from '../update/GuidedTour';

export interface GuidedTourPlaceProps {
  // Saves the tour as completed.
  onDismiss: () => Promise<void>;
}

// Where the guided tour lives: mounted while the tour is not completed, under the onboarding.
export function GuidedTourPlace({ onDismiss }: GuidedTourPlaceProps) {
  return <GuidedTour onDismiss={onDismiss} />;
}
