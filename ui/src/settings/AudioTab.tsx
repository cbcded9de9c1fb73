import { AlertTriangle, ExternalLink, Play } from 'lucide-react';
import type { AppConfig } from '../app_config';
import { invoke_command } from '../platform/bridge';
import { LiveMicMeter } from './LiveMicMeter';
import { SettingRow, Switch } from './SettingRow';

interface Props {
  config: AppConfig;
  saveConfig: (config: AppConfig) => Promise<void>;
  devices: string[];
  gpuName: string;
}

// Not awaited and not reported: these only start something on the desktop.
function fire(command: string, args?: Record<string, unknown>) {
  invoke_command(command, args).catch(() => {});
}

export function AudioTab({ config, saveConfig, devices, gpuName }: Props) {
  const save = (change: Partial<AppConfig>) => void saveConfig({ ...config, ...change }).catch(() => {});
  return (
    <>
      <SettingRow label="Microphone" description="Select your recording audio input device." />
      <select
        className="settings-select"
        aria-label="Microphone"
        value={config.input_device}
        onChange={(event) => save({ input_device: event.target.value })}
      >
        <option value="Default">System Default</option>
        {devices.map((device) => (
          <option key={device} value={device}>
            {device}
          </option>
        ))}
      </select>
      {devices.length === 0 ? (
        <div className="mic-warning" role="alert">
          <AlertTriangle size={16} color="#ff453a" aria-hidden="true" />
          <span>No microphone detected. Check that one is connected and not muted in your sound settings.</span>
          <button type="button" className="settings-button" onClick={() => fire('open_mic_privacy_settings')}>
            Fix Access <ExternalLink size={12} aria-hidden="true" />
          </button>
        </div>
      ) : null}
      <div className="settings-caption">LIVE MIC LEVEL</div>
      <LiveMicMeter />
      <SettingRow label="Dictation Audio Sounds" description="Play a cheerful bubble chime when recording starts and stops.">
        <button type="button" className="settings-button" onClick={() => fire('play_chime_test')}>
          <Play size={12} aria-hidden="true" /> Test
        </button>
        <Switch
          label="Dictation Audio Sounds"
          checked={config.dictation_sounds !== false}
          onChange={(on) => save({ dictation_sounds: on })}
        />
      </SettingRow>
      <SettingRow label="Sound Settings" description="Check the input device and its level in your desktop's sound settings.">
        <button type="button" className="settings-button" onClick={() => fire('open_mic_privacy_settings')}>
          Open Settings <ExternalLink size={12} aria-hidden="true" />
        </button>
      </SettingRow>
      <SettingRow label="GPU Acceleration" description={`Detected: ${gpuName}`}>
        <Switch label="GPU Acceleration" checked={config.use_gpu === true} onChange={(on) => save({ use_gpu: on })} />
      </SettingRow>
      <SettingRow label="Launch at Startup" description="Automatically launch Velmorin in the background when you log in.">
        <Switch
          label="Launch at Startup"
          checked={config.auto_launch === true}
          onChange={(on) => {
            save({ auto_launch: on });
            fire('toggle_autolaunch', { enabled: on });
          }}
        />
      </SettingRow>
    </>
  );
}
