import { invoke_command } from '../platform/bridge';

// The backend's report on the models whose licence needs acceptance.
export interface LicenceStatus {
  accepted: string[];
  declined: string[];
  pending_installed: string[];
  notice_due: boolean;
}

export function get_licence_status(): Promise<LicenceStatus> {
  return invoke_command<LicenceStatus>('get_model_licence_status');
}

// A failed command rejects with its error text; anything else gets the caller's sentence.
export function error_text(error: unknown, fallback: string): string {
  return typeof error === 'string' ? error : fallback;
}
