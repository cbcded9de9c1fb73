import { Moon, Sun } from 'lucide-react';
import type { AppConfig } from '../app_config';
import { ACCENT_PALETTE, is_active_accent } from './accent_palette';
import { HotkeyRecorder } from './HotkeyRecorder';
import { SettingRow } from './SettingRow';

interface Props {
  config: AppConfig;
  saveConfig: (config: AppConfig) => Promise<void>;
  isRecordingShortcut: boolean;
  setIsRecordingShortcut: (recording: boolean) => void;
  currentKeys: string[];
  setCurrentKeys: (keys: string[]) => void;
}

export function GeneralTab({ config, saveConfig, isRecordingShortcut, setIsRecordingShortcut, currentKeys, setCurrentKeys }: Props) {
  const save = (change: Partial<AppConfig>) => void saveConfig({ ...config, ...change }).catch(() => {});
  return (
    <>
      <SettingRow label="Global Dictation Shortcut" description="Key combination that starts and stops speech capture.">
        <HotkeyRecorder
          hotkey={config.hotkey}
          isRecording={isRecordingShortcut}
          currentKeys={currentKeys}
          onStart={() => {
            setCurrentKeys([]);
            setIsRecordingShortcut(true);
          }}
        />
      </SettingRow>
      <SettingRow label="Color Theme" description="Choose your preferred workspace aesthetic.">
        <div className="settings-segmented">
          <button type="button" className={config.theme === 'light' ? 'is-active' : ''} onClick={() => save({ theme: 'light' })}>
            <Sun size={14} aria-hidden="true" /> Light
          </button>
          <button type="button" className={config.theme === 'dark' ? 'is-active' : ''} onClick={() => save({ theme: 'dark' })}>
            <Moon size={14} aria-hidden="true" /> Dark
          </button>
        </div>
      </SettingRow>
      <SettingRow label="Accent Color" description="Signature tint applied to gauges and active states.">
        <div className="accent-swatches">
          {ACCENT_PALETTE.map((swatch) => (
            <button
              key={swatch.name}
              type="button"
              aria-label={swatch.name}
              aria-pressed={is_active_accent(swatch.color, config.accent_color)}
              className={`accent-swatch-button${is_active_accent(swatch.color, config.accent_color) ? ' is-active' : ''}`}
              style={{ background: swatch.color }}
              onClick={() => save({ accent_color: swatch.color })}
            />
          ))}
        </div>
      </SettingRow>
    </>
  );
}
