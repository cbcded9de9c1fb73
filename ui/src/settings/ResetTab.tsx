import { AlertTriangle, RotateCcw, SlidersVertical } from 'lucide-react';
import { useEffect, useRef, useState } from 'react';
import { ConfirmDialog } from '../dashboard/ConfirmDialog';
import { invoke_command } from '../platform/bridge';
import { clear_page_storage } from '../platform/page_storage';
import { show_toast } from '../platform/toast';

const RELOAD_DELAY_MS = 800;

type Confirmation = 'settings' | 'factory' | null;

export function ResetTab({ reload = () => window.location.reload() }: { reload?: () => void }) {
  const [resetting, setResetting] = useState(false);
  const [erasing, setErasing] = useState(false);
  const [confirmation, setConfirmation] = useState<Confirmation>(null);
  // A reset still finishes (and toasts) after the tab is left; only its busy state is dropped.
  const mounted = useRef(true);
  useEffect(
    () => () => {
      mounted.current = false;
    },
    [],
  );
  const busy = resetting || erasing;

  const reset_settings = async () => {
    setConfirmation(null);
    setResetting(true);
    try {
      await invoke_command('reset_settings');
      show_toast('success', 'Settings restored to defaults.');
    } catch {
      show_toast('error', 'Failed to reset settings.');
    }
    if (mounted.current) setResetting(false);
  };

  const erase_everything = async () => {
    setConfirmation(null);
    setErasing(true);
    try {
      await invoke_command('reset_app_data', { deleteModels: true });
    } catch {
      show_toast('error', 'Failed to reset app data.');
      if (mounted.current) setErasing(false);
      return;
    }
    clear_page_storage();
    show_toast('success', 'Velmorin has been reset to factory state. Relaunching setup...');
    setTimeout(reload, RELOAD_DELAY_MS);
  };

  return (
    <>
      <h2 className="settings-pane-heading">Reset</h2>
      <div className="reset-card">
        <SlidersVertical size={22} color="var(--accent-color)" aria-hidden="true" />
        <div className="reset-card-body">
          <div className="reset-card-title">Reset Settings</div>
          <p className="reset-card-text">
            Restore default shortcuts, writing styles, language preferences, and audio device configuration. Your dictation
            history, downloaded models and model choices are kept.
          </p>
          <button type="button" className="settings-button" disabled={busy} onClick={() => setConfirmation('settings')}>
            <RotateCcw size={13} aria-hidden="true" /> {resetting ? 'Resetting...' : 'Reset Settings to Default'}
          </button>
        </div>
      </div>
      <div className="reset-card is-danger">
        <AlertTriangle size={22} color="#ff453a" aria-hidden="true" />
        <div className="reset-card-body">
          <div className="reset-card-title is-danger">Erase All Velmorin Data</div>
          <p className="reset-card-text">
            Return Velmorin to genuine first-run condition. This permanently deletes your dictation history, statistics,
            configuration, and all downloaded Whisper and LLM model files from this PC, then restarts setup.
          </p>
          <button type="button" className="settings-button-danger" disabled={busy} onClick={() => setConfirmation('factory')}>
            <AlertTriangle size={13} aria-hidden="true" /> {erasing ? 'Erasing...' : 'Erase All Velmorin Data'}
          </button>
        </div>
      </div>
      <ConfirmDialog
        open={confirmation === 'settings'}
        title="Reset all settings to default?"
        message="This restores default shortcuts, styles, and preferences. Your history, downloaded models and model choices are kept."
        confirmLabel="Reset Settings"
        onConfirm={reset_settings}
        onCancel={() => setConfirmation(null)}
      />
      <ConfirmDialog
        open={confirmation === 'factory'}
        title="Erase all Velmorin data?"
        message="This removes your history, settings and downloaded AI models from this PC. This cannot be undone."
        confirmLabel="Erase All Velmorin Data"
        destructive
        onConfirm={erase_everything}
        onCancel={() => setConfirmation(null)}
      />
    </>
  );
}
