import { Check, LoaderCircle } from 'lucide-react';
import type { SetupStatusName } from './model_setup';

const TEXTS: Record<SetupStatusName, string> = {
  checking: 'Checking…',
  missing: 'Not downloaded',
  queued: 'Waiting…',
  downloading: 'Downloading',
  finalizing: 'Verifying',
  ready: 'Ready',
  failed: 'Failed',
  cancelled: 'Cancelled',
};

export function SetupStatusBadge({ status }: { status: SetupStatusName }) {
  const spinning = status === 'downloading' || status === 'finalizing';
  return (
    <span className={`onboarding-badge is-${status}`}>
      {spinning && <LoaderCircle size={12} className="onboarding-spin" aria-hidden="true" />}
      {status === 'ready' && <Check size={12} color="#10b981" aria-hidden="true" />}
      {TEXTS[status]}
    </span>
  );
}
