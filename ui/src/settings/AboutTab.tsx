import { ExternalLink, FileText, Info, RefreshCw, RotateCcw } from 'lucide-react';
import { useState } from 'react';
import type { AppConfig } from '../app_config';
import { error_text } from '../licences/licence_status';
import { ModelLicencesDialog } from '../licences/ModelLicencesDialog';
import { invoke_command } from '../platform/bridge';
import { open_external_url } from '../platform/opener';
import { show_toast } from '../platform/toast';
import { check_for_update } from '../platform/updater';
import { VELMORIN_PRIVACY_URL, VELMORIN_TERMS_URL, VELMORIN_WEBSITE, VELMORIN_WEBSITE_DOMAIN } from '../website';
import { SettingRow } from './SettingRow';

interface Props {
  config: AppConfig;
  saveConfig: (config: AppConfig) => Promise<void>;
  appVersion: string;
  onClose: () => void;
}

function open_url(url: string) {
  open_external_url(url).catch(() => {});
}

export function AboutTab({ config, saveConfig, appVersion, onClose }: Props) {
  const [checking, setChecking] = useState(false);
  const [licencesShown, setLicencesShown] = useState(false);

  const check_updates = async () => {
    setChecking(true);
    try {
      const update = await check_for_update();
      if (update) show_toast('success', `Update available: v${update.version}`);
      else show_toast('plain', 'Velmorin is already up to date!');
    } catch {
      show_toast('error', 'Check failed: offline mode or server unreachable');
    }
    setChecking(false);
  };

  const open_notices = () => {
    invoke_command('open_third_party_notices').catch((error) =>
      show_toast('error', error_text(error, 'Could not open the third-party notices')),
    );
  };

  const open_logs = async () => {
    try {
      await invoke_command('open_logs_folder');
      show_toast('success', 'Opened logs folder');
    } catch {
      // A refused call shows nothing.
    }
  };

  const restart_tour = async () => {
    try {
      await saveConfig({ ...config, guided_tour_completed: false });
    } catch {
      return;
    }
    onClose();
    show_toast('success', 'In-App Discovery Tour restarted');
  };

  const replay_setup = async () => {
    try {
      await saveConfig({ ...config, has_onboarded: false });
    } catch {
      return;
    }
    invoke_command('set_pill_visibility', { visible: false }).catch(() => {});
    onClose();
    show_toast('success', 'Launching Setup Wizard...');
  };

  return (
    <>
      <h2 className="settings-pane-heading">About Velmorin</h2>
      <SettingRow label={`Version ${appVersion}`} description="Standalone Engine release — CPU & GPU offline support.">
        <button type="button" className="settings-button" onClick={check_updates}>
          <RefreshCw size={13} className={checking ? 'spin-busy' : undefined} aria-hidden="true" /> Check for Updates
        </button>
      </SettingRow>
      <SettingRow label="Velmorin Website" description="Private AI dictation for your desktop. On-device processing. No subscriptions.">
        <button type="button" className="settings-button" onClick={() => open_url(VELMORIN_WEBSITE)}>
          <ExternalLink size={13} color="var(--accent-color)" aria-hidden="true" /> {VELMORIN_WEBSITE_DOMAIN}
        </button>
      </SettingRow>
      <SettingRow
        label={
          <>
            Built with <Info size={13} aria-hidden="true" />
          </>
        }
        description="whisper.cpp and llama.cpp for on-device speech and language models, GTK and WebKitGTK for the windows, React for this page."
      >
        <span className="about-ownership">© Velmorin</span>
      </SettingRow>
      <div className="about-separator" />
      <SettingRow
        label="Legal"
        description="The rules for using Velmorin, how it handles your data, and the licences of the software and models it is built on."
      >
        <div className="about-legal">
          <button type="button" className="settings-button" onClick={() => open_url(VELMORIN_TERMS_URL)}>
            <ExternalLink size={13} aria-hidden="true" /> Terms
          </button>
          <button type="button" className="settings-button" onClick={() => open_url(VELMORIN_PRIVACY_URL)}>
            <ExternalLink size={13} aria-hidden="true" /> Privacy
          </button>
          <button type="button" className="settings-button" onClick={open_notices}>
            <FileText size={13} aria-hidden="true" /> Third-party notices
          </button>
          <button type="button" className="settings-button" onClick={() => setLicencesShown(true)}>
            <FileText size={13} aria-hidden="true" /> Model licences
          </button>
        </div>
      </SettingRow>
      <SettingRow
        label={
          <>
            <FileText size={13} color="var(--accent-color)" aria-hidden="true" /> Diagnostic Server Logs
          </>
        }
        description="View local hardware engine logs (Vulkan, GPU allocation, latency stats) saved in ~/.velmorin/logs/"
      >
        <button type="button" className="settings-button" onClick={open_logs}>
          Open Logs Folder
        </button>
      </SettingRow>
      <SettingRow
        label={
          <>
            <RotateCcw size={13} color="var(--accent-color)" aria-hidden="true" /> Setup Wizard &amp; Guided Tour
          </>
        }
        description="Revisit the 4-step interactive onboarding flow or the in-app feature discovery tour."
      >
        <button type="button" className="settings-button" onClick={restart_tour}>
          Restart Tour
        </button>
        <button type="button" className="settings-button-accent" onClick={replay_setup}>
          Replay Setup
        </button>
      </SettingRow>
      {licencesShown ? <ModelLicencesDialog onClose={() => setLicencesShown(false)} /> : null}
    </>
  );
}
