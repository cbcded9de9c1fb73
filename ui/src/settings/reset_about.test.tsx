import { cleanup, fireEvent, render, screen, waitFor } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { AppConfig } from '../app_config';
import { invoke_command } from '../platform/bridge';
import { open_external_url } from '../platform/opener';
import { show_toast } from '../platform/toast';
import { CommandTable } from '../test/command_table';
import { AboutTab } from './AboutTab';
import { ResetTab } from './ResetTab';

vi.mock('../platform/bridge', () => ({ invoke_command: vi.fn() }));
vi.mock('../platform/toast', () => ({ show_toast: vi.fn() }));
vi.mock('../platform/opener', () => ({ open_external_url: vi.fn(async () => {}) }));

let table: CommandTable;
beforeEach(() => {
  table = new CommandTable();
  vi.mocked(invoke_command).mockImplementation(table.invoke);
});
afterEach(() => {
  cleanup();
  vi.useRealTimers();
});

const button = (name: string) => screen.getByRole('button', { name });

describe('ResetTab', () => {
  it.each([
    ['Reset Settings to Default', 'Reset all settings to default?'],
    ['Erase All Velmorin Data', 'Erase all Velmorin data?'],
  ])('cancelling "%s" changes nothing, and Escape closes only the confirmation', async (opener, title) => {
    const beneath = vi.fn();
    window.addEventListener('keydown', beneath);
    render(<ResetTab />);
    fireEvent.click(button(opener));
    expect(screen.getByRole('alertdialog', { name: title })).toBeTruthy();
    fireEvent.keyDown(window, { key: 'Escape' });
    expect(screen.queryByRole('alertdialog')).toBeNull();
    expect(beneath).not.toHaveBeenCalled();
    fireEvent.click(button(opener));
    fireEvent.click(button('Cancel'));
    expect(screen.queryByRole('alertdialog')).toBeNull();
    expect(table.calls).toEqual([]);
    window.removeEventListener('keydown', beneath);
  });

  it.each([
    [() => null, 'success', 'Settings restored to defaults.'],
    [
      () => {
        throw 'disk full';
      },
      'error',
      'Failed to reset settings.',
    ],
  ])('the settings reset reports its outcome and frees the buttons', async (answer, kind, text) => {
    let finish!: () => void;
    table.set('reset_settings', () => new Promise<void>((resolve) => (finish = resolve)).then(answer));
    render(<ResetTab />);
    fireEvent.click(button('Reset Settings to Default'));
    fireEvent.click(button('Reset Settings'));
    await screen.findByText('Resetting...');
    expect(button('Erase All Velmorin Data')).toHaveProperty('disabled', true);
    finish();
    await waitFor(() => expect(show_toast).toHaveBeenCalledWith(kind, text));
    await screen.findByText('Reset Settings to Default');
    expect(button('Erase All Velmorin Data')).toHaveProperty('disabled', false);
  });

  it('the factory reset clears the page storage and reloads 800 ms after success', async () => {
    table.set('reset_app_data', () => null);
    localStorage.setItem('velmorin_sidebar_collapsed', 'true');
    sessionStorage.setItem('anything', '1');
    const reload = vi.fn();
    render(<ResetTab reload={reload} />);
    fireEvent.click(button('Erase All Velmorin Data'));
    vi.useFakeTimers({ toFake: ['setTimeout'] });
    fireEvent.click(screen.getAllByRole('button', { name: 'Erase All Velmorin Data' })[1]);
    // Microtasks only: the fake clock must not move while the reset answers.
    for (let turn = 0; turn < 50 && vi.mocked(show_toast).mock.calls.length === 0; turn++) await Promise.resolve();
    expect(show_toast).toHaveBeenCalledWith('success', 'Velmorin has been reset to factory state. Relaunching setup...');
    expect(table.called('reset_app_data')).toEqual([{ deleteModels: true }]);
    expect(localStorage.length + sessionStorage.length).toBe(0);
    expect(screen.getByText('Erasing...')).toBeTruthy();
    vi.advanceTimersByTime(799);
    expect(reload).not.toHaveBeenCalled();
    vi.advanceTimersByTime(1);
    expect(reload).toHaveBeenCalledTimes(1);
  });

  it('a failed factory reset clears and reloads nothing', async () => {
    table.set('reset_app_data', () => {
      throw 'busy';
    });
    localStorage.setItem('velmorin_sidebar_collapsed', 'true');
    const reload = vi.fn();
    render(<ResetTab reload={reload} />);
    fireEvent.click(button('Erase All Velmorin Data'));
    fireEvent.click(screen.getAllByRole('button', { name: 'Erase All Velmorin Data' })[1]);
    await waitFor(() => expect(show_toast).toHaveBeenCalledWith('error', 'Failed to reset app data.'));
    expect(localStorage.getItem('velmorin_sidebar_collapsed')).toBe('true');
    await screen.findByText('Erase All Velmorin Data', { selector: 'button' });
    expect(reload).not.toHaveBeenCalled();
    localStorage.clear();
  });
});

describe('AboutTab', () => {
  function about() {
    const saveConfig = vi.fn(async (_config: AppConfig) => {});
    const onClose = vi.fn();
    render(<AboutTab config={{ has_onboarded: true } as AppConfig} saveConfig={saveConfig} appVersion="1.1.9" onClose={onClose} />);
    return { saveConfig, onClose };
  }

  it.each([
    [() => ({ available: true, version: '1.2.0', body: '' }), 'success', 'Update available: v1.2.0'],
    [() => null, 'plain', 'Velmorin is already up to date!'],
    [() => ({ available: false, version: '1.1.9' }), 'plain', 'Velmorin is already up to date!'],
    [
      () => {
        throw 'offline';
      },
      'error',
      'Check failed: offline mode or server unreachable',
    ],
  ])('"Check for Updates" reports what it found', async (answer, kind, text) => {
    table.set('plugin:updater|check', answer);
    about();
    fireEvent.click(button('Check for Updates'));
    await waitFor(() => expect(show_toast).toHaveBeenCalledWith(kind, text));
  });

  it('opens the website and its legal pages, the notices and the model licences', async () => {
    table.set('open_third_party_notices', () => {
      throw 'THIRD_PARTY_NOTICES.txt was not found in the Velmorin install folder.';
    });
    about();
    fireEvent.click(button('velmorin.app'));
    fireEvent.click(button('Terms'));
    fireEvent.click(button('Privacy'));
    expect(vi.mocked(open_external_url).mock.calls).toEqual([
      ['https://velmorin.app'],
      ['https://velmorin.app/terms'],
      ['https://velmorin.app/privacy'],
    ]);
    fireEvent.click(button('Third-party notices'));
    await waitFor(() =>
      expect(show_toast).toHaveBeenCalledWith('error', 'THIRD_PARTY_NOTICES.txt was not found in the Velmorin install folder.'),
    );
    fireEvent.click(button('Model licences'));
    expect(screen.getByRole('dialog', { name: 'Model licences' })).toBeTruthy();
    fireEvent.click(button('Close'));
    expect(screen.queryByRole('dialog')).toBeNull();
  });

  it('"Replay Setup" saves, hides the overlay, closes and toasts; "Restart Tour" likewise', async () => {
    table.set('set_pill_visibility', () => null);
    const { saveConfig, onClose } = about();
    fireEvent.click(button('Replay Setup'));
    await waitFor(() => expect(show_toast).toHaveBeenCalledWith('success', 'Launching Setup Wizard...'));
    expect(saveConfig).toHaveBeenLastCalledWith({ has_onboarded: false });
    expect(table.called('set_pill_visibility')).toEqual([{ visible: false }]);
    fireEvent.click(button('Restart Tour'));
    await waitFor(() => expect(show_toast).toHaveBeenCalledWith('success', 'In-App Discovery Tour restarted'));
    expect(saveConfig).toHaveBeenLastCalledWith({ has_onboarded: true, guided_tour_completed: false });
    expect(onClose).toHaveBeenCalledTimes(2);
  });

  it('a failed save in "Replay Setup" stops there', async () => {
    const { saveConfig, onClose } = about();
    saveConfig.mockRejectedValueOnce('write failed');
    fireEvent.click(button('Replay Setup'));
    await waitFor(() => expect(saveConfig).toHaveBeenCalled());
    await Promise.resolve();
    expect(onClose).not.toHaveBeenCalled();
    expect(table.calls).toEqual([]);
  });
});
