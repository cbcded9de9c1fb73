import { useEffect, useRef, useState } from 'react';
import { ensure_licence_accepted } from '../licences/ensure_licence_accepted';
import { invoke_command } from '../platform/bridge';
import { useBackendEvent } from '../platform/use_backend_event';
import { ModelSetup, type DownloadOutcomePayload, type DownloadProgressPayload, type SetupState } from './model_setup';

const LISTENER_FAILURE = 'Download listener error:';

export interface ModelSetupHandle {
  state: SetupState;
  setup: ModelSetup;
  // The licence question's dialog, for the wizard to place inside its overlay.
  licenceDialog: React.ReactNode;
}

// The model-setup step's work, kept by the wizard for as long as it is open so that
// going back and forth between steps keeps it.
export function useModelSetup(): ModelSetupHandle {
  const { ensureAccepted, dialog } = ensure_licence_accepted();
  const latest_accept = useRef(ensureAccepted);
  latest_accept.current = ensureAccepted;
  const [state, setState] = useState<SetupState | null>(null);
  const [setup] = useState(() => new ModelSetup(invoke_command, (card) => latest_accept.current(card), setState));

  useEffect(() => setup.start(), [setup]);
  useBackendEvent<DownloadProgressPayload>('download-progress', ({ payload }) => setup.on_progress(payload), true, LISTENER_FAILURE);
  useBackendEvent<DownloadOutcomePayload>('download-complete', ({ payload }) => setup.on_complete(payload), true, LISTENER_FAILURE);
  useBackendEvent<DownloadOutcomePayload>('download-error', ({ payload }) => setup.on_error(payload), true, LISTENER_FAILURE);

  return { state: state ?? setup.state, setup, licenceDialog: dialog };
}
