import { act, cleanup, fireEvent, render, screen, waitFor } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { AppConfig } from '../app_config';
import { invoke_command, subscribe_event } from '../platform/bridge';
import { show_toast } from '../platform/toast';
import { CommandTable } from '../test/command_table';
import { SettingsModal, type SettingsModalProps } from './SettingsModal';

vi.mock('../platform/bridge', () => ({ invoke_command: vi.fn(), subscribe_event: vi.fn() }));
vi.mock('../platform/toast', () => ({ show_toast: vi.fn() }));

const CONFIG = {
  hotkey: 'Meta+Alt',
  model_size: 'small',
  language: 'auto',
  input_device: 'Default',
  theme: 'dark',
  accent_color: '#007aff',
  auto_launch: true,
  use_gpu: true,
  llm_model: 'phi-3-mini.gguf',
  dictation_sounds: true,
} as AppConfig;

let table: CommandTable;
let volume: ((event: { payload: unknown }) => void) | null;
beforeEach(() => {
  table = new CommandTable({ get_app_version: () => '2.0.0', watch_audio_level: () => null });
  vi.mocked(invoke_command).mockImplementation(table.invoke);
  volume = null;
  vi.mocked(subscribe_event).mockImplementation(async (name, handler) => {
    if (name === 'audio-volume') volume = handler as typeof volume;
    return () => {
      if (name === 'audio-volume') volume = null;
    };
  });
});
afterEach(cleanup);

function open(overrides: Partial<SettingsModalProps> = {}) {
  const saveConfig = vi.fn(async (_config: AppConfig) => {});
  const onClose = vi.fn();
  const props: SettingsModalProps = {
    isOpen: true,
    onClose,
    config: CONFIG,
    saveConfig,
    devices: ['USB Mic'],
    gpuName: 'Internal Graphics',
    downloadProgress: {},
    downloadedModels: {},
    downloadedLlms: {},
    checkAllModels: vi.fn(async () => {}),
    initialTab: 'general',
    initialEngineMode: 'whisper',
    ...overrides,
  };
  const view = render(<SettingsModal {...props} />);
  return { saveConfig, onClose, rerender: (more: Partial<SettingsModalProps>) => view.rerender(<SettingsModal {...props} {...more} />) };
}

type Key = { key: string; keyCode: number; code?: string; ctrlKey?: boolean; altKey?: boolean; shiftKey?: boolean; metaKey?: boolean };
const CTRL: Key = { key: 'Control', keyCode: 17, ctrlKey: true };

describe('HotkeyRecorder', () => {
  it.each<[string, Key[], string | null, string]>([
    ['Control then D', [CTRL, { key: 'd', keyCode: 68, ctrlKey: true }], 'CTRL+D', 'Ctrl+D'],
    ['Control then Shift', [CTRL, { key: 'Shift', keyCode: 16, ctrlKey: true, shiftKey: true }], 'CTRL+SHIFT', 'Ctrl+Shift'],
    ['F9', [{ key: 'F9', keyCode: 120 }], 'F9', 'F9'],
    ['Control alone', [CTRL], null, 'Ctrl'],
    ['Escape', [CTRL, { key: 'Escape', keyCode: 27, ctrlKey: true }], null, '⊞ Win+Alt'],
    ['Shift+1', [{ key: '!', keyCode: 49, code: 'Digit1', shiftKey: true }], 'SHIFT+Key1', 'Shift+1'],
    // A German Shift+2 types '"': Chromium reports the 2 key, WebKitGTK the apostrophe key.
    ['German Shift+2 in Chromium', [{ key: '"', keyCode: 50, code: 'Digit2', shiftKey: true }], 'SHIFT+Key2', 'Shift+2'],
    ['German Shift+2 in WebKitGTK', [{ key: '"', keyCode: 222, code: 'Digit2', shiftKey: true }], 'SHIFT+Key2', 'Shift+2'],
    ['German Shift+6 in WebKitGTK', [{ key: '&', keyCode: 55, code: 'Digit6', shiftKey: true }], 'SHIFT+Key6', 'Shift+6'],
    ['German Shift with the period key in WebKitGTK', [{ key: ':', keyCode: 186, code: 'Period', shiftKey: true }], null, 'Shift'],
    ['Shift with a digit key that types the digit shifted', [{ key: '1', keyCode: 49, code: 'Digit1', shiftKey: true }], null, 'Shift'],
    ['the space bar', [CTRL, { key: ' ', keyCode: 32, ctrlKey: true }], 'CTRL+Space', 'Ctrl+Space'],
    ['an arrow', [{ key: 'ArrowUp', keyCode: 38, altKey: true }], 'ALT+Up', 'Alt+↑'],
    ['a German letter on its own key', [{ key: 'z', keyCode: 90, altKey: true }], 'ALT+Z', 'Alt+Z'],
    ['a key the thread cannot hold', [CTRL, { key: 'ü', keyCode: 0, ctrlKey: true }], null, 'Ctrl'],
    // Chromium reports the German "ü" with the semicolon key's code; the thread has no name for it.
    ['a German letter on a punctuation key', [CTRL, { key: 'ü', keyCode: 186, ctrlKey: true }], null, 'Ctrl'],
    ['a digit key that types "&" first', [CTRL, { key: '&', keyCode: 49, ctrlKey: true }], null, 'Ctrl'],
    ['Shift with the semicolon key', [{ key: ':', keyCode: 186, code: 'Semicolon', shiftKey: true }], 'SHIFT+Semicolon', 'Shift+;'],
    ['the German minus key', [{ key: '-', keyCode: 189, altKey: true }], 'ALT+Minus', 'Alt+-'],
  ])('%s', (_, keys, saved, label) => {
    const { saveConfig, onClose } = open();
    const button = screen.getByTestId('hotkey-button');
    expect(button.textContent).toBe('⊞ Win+Alt');
    fireEvent.click(button);
    expect(button.textContent).toBe('Press key combo...');
    for (const key of keys) expect(fireEvent.keyDown(window, key)).toBe(false);
    expect(saveConfig.mock.calls.map(([config]) => config.hotkey)).toEqual(saved ? [saved] : []);
    if (saved) {
      expect(show_toast).toHaveBeenCalledWith('success', `Shortcut updated to ${saved}`);
      // The saved text shows once the dashboard's copy holds it.
      expect(button.textContent).toBe('⊞ Win+Alt');
    } else {
      expect(button.textContent).toBe(label);
    }
    expect(onClose).not.toHaveBeenCalled();
  });

  it('shows the saved key names as people know the keys', () => {
    open({ config: { ...CONFIG, hotkey: 'CTRL+SHIFT+Key1' } });
    expect(screen.getByTestId('hotkey-button').textContent).toBe('Ctrl+Shift+1');
  });

  it('refuses a key without a name with an error toast and keeps recording', () => {
    const { saveConfig } = open();
    fireEvent.click(screen.getByTestId('hotkey-button'));
    fireEvent.keyDown(window, { key: 'Dead', keyCode: 0, altKey: true });
    expect(show_toast).toHaveBeenCalledWith('error', `"Dead" can't be part of a shortcut. Try another key.`);
    fireEvent.keyDown(window, { key: 'k', keyCode: 75, altKey: true });
    expect(saveConfig.mock.calls.map(([config]) => config.hotkey)).toEqual(['ALT+K']);
  });

  it('Escape ends a recording first and closes the dialog the second time', () => {
    const { onClose, saveConfig } = open();
    fireEvent.click(screen.getByTestId('hotkey-button'));
    fireEvent.keyDown(window, { key: 'Escape', keyCode: 27 });
    expect(onClose).not.toHaveBeenCalled();
    expect(screen.getByTestId('hotkey-button').textContent).toBe('⊞ Win+Alt');
    fireEvent.keyDown(window, { key: 'Escape', keyCode: 27 });
    expect(onClose).toHaveBeenCalledTimes(1);
    expect(saveConfig).not.toHaveBeenCalled();
  });
});

describe('SettingsModal frame', () => {
  it('opens at the asked tab and engine mode on every opening, and reads the version once', async () => {
    const { rerender } = open({ initialTab: 'about' });
    await screen.findByText('Version 2.0.0');
    fireEvent.click(screen.getByRole('button', { name: 'General' }));
    expect(screen.getByTestId('settings-pane-general')).toBeTruthy();
    rerender({ isOpen: false });
    expect(screen.queryByRole('dialog')).toBeNull();
    rerender({ isOpen: true, initialTab: 'engine', initialEngineMode: 'llm' });
    expect(screen.getByTestId('settings-pane-engine')).toBeTruthy();
    expect(screen.getByText('Local Neural Brain for Adaptive Styles')).toBeTruthy();
    expect(table.called('get_app_version')).toHaveLength(1);
  });

  it('closes from its close button and the backdrop, never from a click inside', () => {
    const { onClose } = open();
    fireEvent.click(screen.getByRole('dialog'));
    expect(onClose).not.toHaveBeenCalled();
    fireEvent.click(screen.getByRole('button', { name: 'Close settings' }));
    fireEvent.click(screen.getByTestId('settings-backdrop'));
    expect(onClose).toHaveBeenCalledTimes(2);
  });
});

describe('GeneralTab', () => {
  it('marks a swatch only on an exact colour match and saves the colour as written', () => {
    const { saveConfig, rerender } = open();
    const swatch = (name: string) => screen.getByRole('button', { name });
    expect(screen.queryAllByRole('button', { pressed: true })).toHaveLength(0);
    fireEvent.click(swatch('Amber Flame'));
    expect(saveConfig).toHaveBeenLastCalledWith({ ...CONFIG, accent_color: '#FF9500' });
    rerender({ config: { ...CONFIG, accent_color: '#007AFF' } });
    expect(screen.getAllByRole('button', { pressed: true })).toEqual([swatch('Cobalt Blue')]);
    fireEvent.click(screen.getByRole('button', { name: 'Light' }));
    expect(saveConfig).toHaveBeenLastCalledWith({ ...CONFIG, accent_color: '#007AFF', theme: 'light' });
  });
});

describe('AudioTab', () => {
  it('offers only System Default and the warning without devices', () => {
    open({ devices: [], initialTab: 'audio' });
    const select = screen.getByRole('combobox', { name: 'Microphone' }) as HTMLSelectElement;
    expect([...select.options].map((option) => option.textContent)).toEqual(['System Default']);
    expect(screen.getByRole('alert').textContent).toContain('No microphone detected.');
  });

  it('saves each control, toggling the autostart entry with its switch', async () => {
    table.set('toggle_autolaunch', () => null).set('play_chime_test', () => null);
    const { saveConfig } = open({ config: { ...CONFIG, dictation_sounds: undefined } as unknown as AppConfig, initialTab: 'audio' });
    expect(screen.queryByRole('alert')).toBeNull();
    fireEvent.change(screen.getByRole('combobox', { name: 'Microphone' }), { target: { value: 'USB Mic' } });
    expect(saveConfig).toHaveBeenLastCalledWith(expect.objectContaining({ input_device: 'USB Mic' }));
    const sounds = screen.getByRole('switch', { name: 'Dictation Audio Sounds' });
    expect(sounds.getAttribute('aria-checked')).toBe('true');
    fireEvent.click(sounds);
    expect(saveConfig).toHaveBeenLastCalledWith(expect.objectContaining({ dictation_sounds: false }));
    fireEvent.click(screen.getByRole('switch', { name: 'Launch at Startup' }));
    expect(saveConfig).toHaveBeenLastCalledWith(expect.objectContaining({ auto_launch: false }));
    expect(table.called('toggle_autolaunch')).toEqual([{ enabled: false }]);
    fireEvent.click(screen.getByRole('switch', { name: 'GPU Acceleration' }));
    expect(saveConfig).toHaveBeenLastCalledWith(expect.objectContaining({ use_gpu: false }));
    expect(screen.getByText('Detected: Internal Graphics')).toBeTruthy();
  });

  it('asks for the live level and shows it while the tab is open, and stops listening when it goes', async () => {
    open({ initialTab: 'audio' });
    await waitFor(() => expect(volume).not.toBeNull());
    expect(table.called('watch_audio_level')).toHaveLength(1);
    const meter = screen.getByTestId('mic-meter');
    act(() => volume!({ payload: 0.2 }));
    expect(meter.textContent).toBe('20%');
    expect((meter.querySelector('.mic-meter-fill') as HTMLElement).style.transform).toBe('scaleX(0.5)');
    fireEvent.click(screen.getByRole('button', { name: 'General' }));
    expect(volume).toBeNull();
  });
});
