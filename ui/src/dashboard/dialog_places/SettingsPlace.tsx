import type { AppConfig } from '../../app_config';
import { SettingsModal } from '../../settings/SettingsModal';
import type { PresenceMap } from '../../models/check_all_models';
import type { DownloadProgress, EngineMode, SettingsTab } from '../dashboard_data';

export interface SettingsPlaceProps {
  isOpen: boolean;
  onClose: () => void;
  config: AppConfig;
  saveConfig: (config: AppConfig) => Promise<void>;
  devices: string[];
  gpuName: string;
  downloadProgress: Record<string, DownloadProgress>;
  downloadedModels: PresenceMap;
  downloadedLlms: PresenceMap;
  checkAllModels: () => Promise<void>;
  initialTab: SettingsTab;
  initialEngineMode: EngineMode;
}

// Where the settings dialog lives: always mounted, visible while `isOpen`.
export function SettingsPlace(props: SettingsPlaceProps) {
  return <SettingsModal {...props} />;
}
