import { Cpu, Info, RotateCcw, SlidersVertical, Volume2, X } from 'lucide-react';
import { m } from 'motion/react';
import { useEffect, useRef, useState, type ReactNode } from 'react';
import { invoke_command } from '../platform/bridge';
import { show_toast } from '../platform/toast';
import { AboutTab } from './AboutTab';
import { AudioTab } from './AudioTab';
import type { EngineMode, SettingsTab } from '../dashboard/dashboard_data';
import type { SettingsPlaceProps } from '../dashboard/dialog_places/SettingsPlace';
import { EngineTab } from './EngineTab';
import { GeneralTab } from './GeneralTab';
import { ResetTab } from './ResetTab';
import { record_key } from './shortcut_keys';
import '../dialogs/dialog_frame.css';
import './settings.css';

// The dashboard hands over exactly what its place for the dialog receives.
export type SettingsModalProps = SettingsPlaceProps;

const DEFAULT_VERSION = '1.1.9';

const SETTINGS_TABS: Array<[SettingsTab, string, ReactNode]> = [
  ['general', 'General', <SlidersVertical size={15} aria-hidden="true" />],
  ['audio', 'Audio & System', <Volume2 size={15} aria-hidden="true" />],
  ['engine', 'Speech Engine', <Cpu size={15} aria-hidden="true" />],
  ['reset', 'Reset App', <RotateCcw size={15} aria-hidden="true" />],
];

const PANE_HEADINGS: Partial<Record<SettingsTab, string>> = { general: 'General', audio: 'Audio & System' };

export function SettingsModal(props: SettingsModalProps) {
  const { isOpen, onClose, config, saveConfig, initialTab, initialEngineMode } = props;
  const [tab, setTab] = useState<SettingsTab>(initialTab ?? 'general');
  const [engineMode, setEngineMode] = useState<EngineMode>(initialEngineMode ?? 'whisper');
  const [isRecordingShortcut, setIsRecordingShortcut] = useState(false);
  const [currentKeys, setCurrentKeys] = useState<string[]>([]);
  const [appVersion, setAppVersion] = useState(DEFAULT_VERSION);

  // Every opening shows what its opener asked for.
  useEffect(() => {
    if (!isOpen) return;
    if (initialTab) setTab(initialTab);
    if (initialEngineMode) setEngineMode(initialEngineMode);
  }, [isOpen, initialTab, initialEngineMode]);

  // A closed dialog records nothing: its keys would otherwise vanish into a hidden recorder.
  useEffect(() => {
    if (!isOpen) setIsRecordingShortcut(false);
  }, [isOpen]);

  useEffect(() => {
    invoke_command<string>('get_app_version')
      .then((version) => {
        if (version) setAppVersion(version);
      })
      .catch((error) => console.error('Failed to get app version:', error));
  }, []);

  const latest = useRef({ isOpen, isRecordingShortcut, config, saveConfig, onClose });
  latest.current = { isOpen, isRecordingShortcut, config, saveConfig, onClose };

  useEffect(() => {
    const end_recording = () => {
      setIsRecordingShortcut(false);
      // The shortcut button keeps no focus, so a later Space or Enter does not restart it.
      if (document.activeElement instanceof HTMLElement) document.activeElement.blur();
    };
    const on_key = (event: KeyboardEvent) => {
      const now = latest.current;
      if (now.isRecordingShortcut) {
        event.preventDefault();
        const step = record_key(event);
        switch (step.kind) {
          case 'cancel':
            end_recording();
            return;
          case 'refused':
            setCurrentKeys(step.keys);
            show_toast('error', `${step.key === ' ' ? 'This key' : `"${step.key}"`} can't be part of a shortcut. Try another key.`);
            return;
          case 'pending':
            setCurrentKeys(step.keys);
            return;
          case 'complete':
            setCurrentKeys(step.keys);
            void now.saveConfig({ ...now.config, hotkey: step.hotkey }).catch(() => {});
            end_recording();
            show_toast('success', `Shortcut updated to ${step.hotkey}`);
            return;
        }
      }
      if (event.key === 'Escape' && now.isOpen) now.onClose();
    };
    window.addEventListener('keydown', on_key);
    return () => window.removeEventListener('keydown', on_key);
  }, []);

  if (!isOpen) return null;

  let pane: ReactNode;
  switch (tab) {
    case 'general':
      pane = (
        <GeneralTab
          config={config}
          saveConfig={saveConfig}
          isRecordingShortcut={isRecordingShortcut}
          setIsRecordingShortcut={setIsRecordingShortcut}
          currentKeys={currentKeys}
          setCurrentKeys={setCurrentKeys}
        />
      );
      break;
    case 'audio':
      pane = <AudioTab config={config} saveConfig={saveConfig} devices={props.devices} gpuName={props.gpuName} />;
      break;
    case 'engine':
      pane = (
        <EngineTab
          config={config}
          saveConfig={saveConfig}
          engineMode={engineMode}
          setEngineMode={setEngineMode}
          downloadProgress={props.downloadProgress}
          downloadedModels={props.downloadedModels}
          downloadedLlms={props.downloadedLlms}
          checkAllModels={props.checkAllModels}
        />
      );
      break;
    case 'reset':
      pane = <ResetTab />;
      break;
    case 'about':
      pane = <AboutTab config={config} saveConfig={saveConfig} appVersion={appVersion} onClose={onClose} />;
      break;
  }

  const nav_entry = (key: SettingsTab, label: string, icon: ReactNode) => (
    <button
      key={key}
      type="button"
      className={`settings-nav-entry${tab === key ? ' is-active' : ''}`}
      aria-current={tab === key ? 'page' : undefined}
      onClick={() => setTab(key)}
    >
      {icon}
      {label}
    </button>
  );

  return (
    <div className="modal-backdrop settings-backdrop" onClick={onClose} data-testid="settings-backdrop">
      <m.div
        className="settings-dialog"
        role="dialog"
        aria-modal="true"
        aria-label="Settings"
        initial={{ opacity: 0, scale: 0.95, y: 15 }}
        animate={{ opacity: 1, scale: 1, y: 0 }}
        transition={{ duration: 0.2, ease: [0.16, 1, 0.3, 1] }}
        onClick={(event) => event.stopPropagation()}
      >
        <nav className="settings-nav">
          <div className="settings-nav-group">SETTINGS</div>
          {SETTINGS_TABS.map(([key, label, icon]) => nav_entry(key, label, icon))}
          <div className="settings-nav-spacer" />
          <div className="settings-nav-group">ABOUT</div>
          {nav_entry('about', 'About Velmorin', <Info size={15} aria-hidden="true" />)}
        </nav>
        <section className="settings-pane" data-testid={`settings-pane-${tab}`}>
          <button type="button" className="settings-close" aria-label="Close settings" onClick={onClose}>
            <X size={16} aria-hidden="true" />
          </button>
          {PANE_HEADINGS[tab] ? <h2 className="settings-pane-heading">{PANE_HEADINGS[tab]}</h2> : null}
          {pane}
        </section>
      </m.div>
    </div>
  );
}
