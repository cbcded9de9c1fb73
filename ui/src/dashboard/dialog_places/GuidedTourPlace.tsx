import { GuidedTour } from '../update/GuidedTour';

export interface GuidedTourPlaceProps {
  // Saves the tour as completed.
  onDismiss: () => Promise<void>;
}

// Where the guided tour lives: mounted once first-run setup is complete, while the tour is not.
export function GuidedTourPlace({ onDismiss }: GuidedTourPlaceProps) {
  return <GuidedTour onDismiss={onDismiss} />;
}
