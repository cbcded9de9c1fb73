import { UpdateModal } from '../update/UpdateModal';

// Where the update dialog lives: always mounted, above everything, onboarding included.
export function UpdateDialogPlace() {
  return <UpdateModal />;
}
