import { ArrowRight, Check } from 'lucide-react';
import { useId } from 'react';
import type { AppConfig } from '../app_config';
import { invoke_command } from '../platform/bridge';
import { WizardMeter } from './WizardMeter';

interface Props {
  config: AppConfig;
  saveConfig: (config: AppConfig) => Promise<void>;
  devices: string[];
  level: number;
  signal: boolean;
  onNext: () => void;
}

export function MicrophoneStep({ config, saveConfig, devices, level, signal, onNext }: Props) {
  const selectId = useId();
  const choose = (input_device: string) => {
    saveConfig({ ...config, input_device }).catch((error) => console.error('Failed to save input device:', error));
  };
  const open_settings = () => {
    invoke_command('open_mic_privacy_settings').catch(() => undefined);
  };
  return (
    <div className="onboarding-step">
      <h2 className="onboarding-title">Check your microphone</h2>
      <p className="onboarding-line">Speak a few words to verify your audio input.</p>
      <WizardMeter level={level} />
      <p className="onboarding-signal" aria-live="polite">
        {signal ? (
          <>
            <Check size={14} color="#10b981" aria-hidden="true" /> Signal detected
          </>
        ) : (
          'Say something like “Testing, one, two.”'
        )}
      </p>
      <label className="onboarding-field" htmlFor={selectId}>
        Input device
      </label>
      <select id={selectId} className="onboarding-select" value={config.input_device || 'Default'} onChange={(event) => choose(event.target.value)}>
        <option value="Default">System Default Microphone</option>
        {devices.map((device) => (
          <option key={device} value={device}>
            {device}
          </option>
        ))}
      </select>
      <button type="button" className="onboarding-primary" disabled={!signal} onClick={onNext}>
        Continue <ArrowRight size={15} aria-hidden="true" />
      </button>
      <p className="onboarding-hint">
        Microphone blocked?{' '}
        <button type="button" className="onboarding-link" onClick={open_settings}>
          Open sound settings
        </button>
      </p>
    </div>
  );
}
