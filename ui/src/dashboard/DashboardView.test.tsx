import { act, cleanup, fireEvent, screen, within } from '@testing-library/react';
import toast from 'react-hot-toast';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import {
  calls_to,
  dashboard_bridge,
  ONBOARDED_CONFIG,
  open_dashboard,
  send_event,
  settle,
} from '../test/dashboard_fixture';

const LOAD_COMMANDS = ['get_history', 'get_config', 'get_stats', 'get_audio_devices', 'check_gpu_availability'];
const ENTRY = { id: 7, timestamp: 1_715_000_000, text: 'hello', raw_text: null, is_ai_edited: false, is_undone: false };

function toast_texts(): string[] {
  return [...document.querySelectorAll('[role="status"]')].map((element) => element.textContent ?? '');
}

beforeEach(() => {
  localStorage.clear();
});

afterEach(() => {
  act(() => toast.remove());
  cleanup();
  vi.unstubAllGlobals();
});

describe('the dashboard load', () => {
  it('loads the five replies, themes the window and shows it once', async () => {
    const fake = dashboard_bridge({ ...ONBOARDED_CONFIG, theme: 'light', accent_color: '#FF9500' });
    await open_dashboard(fake);
    for (const command of LOAD_COMMANDS) expect(calls_to(fake, command).length).toBeGreaterThan(0);
    expect(document.documentElement.dataset.theme).toBe('light');
    expect(document.documentElement.style.getPropertyValue('--accent-rgb')).toBe('255, 149, 0');
    expect(screen.getByTestId('view-home')).toBeTruthy();

    // Every focus loads again, and the window is still shown only once.
    fake.reply('/ipc/get_config', { status: 200, body: { ...ONBOARDED_CONFIG, theme: 'dark' } });
    act(() => void window.dispatchEvent(new Event('focus')));
    await settle(() => document.documentElement.dataset.theme === 'dark', 'the new theme');
    expect(calls_to(fake, 'show_window')).toHaveLength(1);
  });

  it('shows the themed window as soon as the settings arrive, and the figures only once they have', async () => {
    const fake = dashboard_bridge({ ...ONBOARDED_CONFIG, theme: 'light' });
    const release = ['get_history', 'get_stats'].map((command) => fake.hold(`/ipc/${command}`));
    fake.reply('/ipc/get_history', { status: 200, body: [ENTRY] });
    await open_dashboard(fake, { wait_for_load: false });
    await settle(() => calls_to(fake, 'show_window').length === 1, 'the window shown');
    expect(document.documentElement.dataset.theme).toBe('light');
    const home = screen.getByTestId('view-home');
    expect(within(home).queryByText(/saved|No dictations yet|Start dictating/)).toBeNull();
    fireEvent.click(screen.getByRole('button', { name: 'Insights' }));
    await settle(() => screen.queryByTestId('view-home') === null, 'the old view gone');
    expect(screen.queryByTestId('view-insights')).toBeNull();

    for (const go of release) go();
    await screen.findByTestId('view-insights');
    fireEvent.click(screen.getByRole('button', { name: 'Home' }));
    expect(await screen.findByText('1 saved')).toBeTruthy();
    expect(screen.getByText('Start dictating to build a streak')).toBeTruthy();
    expect(calls_to(fake, 'show_window')).toHaveLength(1);
  });

  it('shows the window once even when every load call fails, and keeps only the title bar', async () => {
    const logged = vi.spyOn(console, 'error').mockImplementation(() => {});
    const fake = dashboard_bridge();
    // App reads the settings once for itself; the dashboard's own five calls all fail.
    let config_calls = 0;
    fake.reply('/ipc/get_config', () =>
      ++config_calls === 1 ? { status: 200, body: ONBOARDED_CONFIG } : { status: 400, body: 'no settings' },
    );
    for (const command of ['get_history', 'get_stats', 'get_audio_devices', 'check_gpu_availability'])
      fake.reply(`/ipc/${command}`, { status: 400, body: `${command} failed` });
    await open_dashboard(fake);
    expect(logged.mock.calls.some((args) => args[0] === 'Dashboard load error:')).toBe(true);
    expect(screen.getByTestId('titlebar')).toBeTruthy();
    expect(screen.queryByTestId('sidebar')).toBeNull();

    act(() => void window.dispatchEvent(new Event('focus')));
    await settle(() => calls_to(fake, 'get_config').length >= 3, 'the retry on focus');
    await settle(() => logged.mock.calls.filter((args) => args[0] === 'Dashboard load error:').length >= 2, 'the second failure');
    expect(calls_to(fake, 'show_window')).toHaveLength(1);
  });

  it('never shows a history that could not be read as an empty one', async () => {
    const logged = vi.spyOn(console, 'error').mockImplementation(() => {});
    const fake = dashboard_bridge();
    const unread = { status: 400, body: 'Could not read the history: database disk image is malformed' };
    fake.reply('/ipc/get_history', unread);
    await open_dashboard(fake);
    expect(logged.mock.calls.some((args) => args[0] === 'Dashboard load error:')).toBe(true);
    fireEvent.click(screen.getByRole('button', { name: 'History' }));
    await settle(() => screen.queryByTestId('view-home') === null, 'the home view gone');
    expect(screen.queryByText('Your history is empty')).toBeNull();

    // Once read, a later failure keeps the list the page has.
    fake.reply('/ipc/get_history', { status: 200, body: [ENTRY] });
    act(() => void window.dispatchEvent(new Event('focus')));
    await screen.findByText('hello');
    fake.reply('/ipc/get_history', unread);
    send_event(fake, 'history-updated', null);
    await settle(() => logged.mock.calls.some((args) => args[0] === 'Failed to refresh history:'), 'the failed refresh');
    expect(screen.getByText('hello')).toBeTruthy();
    expect(screen.queryByText('Your history is empty')).toBeNull();
  });

  it.each([
    ['no dedicated card', [false, ''], 'Internal Graphics', true],
    ['a dedicated card', [true, 'NVIDIA GeForce RTX'], 'NVIDIA GeForce RTX', false],
  ])('with GPU use on and %s: corrects the setting when needed', async (_case, probe, _name, corrected) => {
    const fake = dashboard_bridge({ ...ONBOARDED_CONFIG, use_gpu: true });
    fake.reply('/ipc/check_gpu_availability', { status: 200, body: probe });
    await open_dashboard(fake);
    const saved = calls_to(fake, 'save_config') as Array<{ config: { use_gpu: boolean } }>;
    expect(saved.map((call) => call.config.use_gpu)).toEqual(corrected ? [false] : []);
  });

  it('checks every model but "auto", one after the other in table order', async () => {
    const fake = dashboard_bridge();
    await open_dashboard(fake);
    await settle(() => calls_to(fake, 'check_llm_exists').length === 4, 'the model checks');
    const order = fake.calls
      .filter((call) => call.path.startsWith('/ipc/check_model') || call.path.startsWith('/ipc/check_llm'))
      .map((call) => Object.values(call.body as object)[0]);
    expect(order).toEqual([
      'tiny',
      'base',
      'small',
      'medium',
      'large-v3',
      'phi-3-mini.gguf',
      'gemma-2-2b.gguf',
      'llama-3-8b.gguf',
      'mistral-nemo-12b.gguf',
    ]);
  });
});

describe('the dashboard events', () => {
  it('turns downloads into one toast in place, and reloads history and statistics on "history-updated"', async () => {
    const fake = dashboard_bridge();
    await open_dashboard(fake);
    await settle(() => calls_to(fake, 'check_llm_exists').length === 4, 'the first model check');
    send_event(fake, 'download-start', { model: 'small', message: 'Downloading Small' });
    await settle(() => toast_texts().includes('Downloading Small'), 'the loading toast');
    send_event(fake, 'download-complete', { model: 'small', message: 'Small is ready' });
    await settle(() => toast_texts().includes('Small is ready'), 'the success toast');
    expect(toast_texts()).toEqual(['Small is ready']);
    send_event(fake, 'download-error', { model: 'base', message: 'Disk full', cancelled: false });
    await settle(() => toast_texts().includes('Disk full'), 'the error toast');
    expect(toast_texts()).toEqual(['Disk full']);

    await settle(() => calls_to(fake, 'check_llm_exists').length === 8, 'the model check after the download');
    fake.reply('/ipc/get_history', { status: 200, body: [ENTRY] });
    send_event(fake, 'history-updated', null);
    await settle(() => calls_to(fake, 'get_stats').length >= 2, 'the reload');
    fireEvent.click(screen.getByRole('button', { name: 'History' }));
    await screen.findByText('Clear All');
  });

  it('keeps the download toasts silent during first-run setup but still refreshes the models', async () => {
    const fake = dashboard_bridge({ ...ONBOARDED_CONFIG, has_onboarded: false, guided_tour_completed: false });
    await open_dashboard(fake);
    // The wizard checks its own models too; only the dashboard checks this one.
    const dashboard_checks = () => calls_to(fake, 'check_llm_exists').filter((args) => JSON.stringify(args).includes('llama-3-8b.gguf')).length;
    await settle(() => dashboard_checks() === 1, 'the first model check');
    send_event(fake, 'download-start', { model: 'small', message: 'Downloading Small' });
    send_event(fake, 'download-error', { model: 'small', message: 'Disk full', cancelled: false });
    send_event(fake, 'download-complete', { model: 'base', message: 'Base is ready' });
    await settle(() => dashboard_checks() === 2, 'the refresh after the download');
    expect(toast_texts()).toEqual([]);
  });

  it('follows "config-updated" but ignores an empty payload', async () => {
    const fake = dashboard_bridge();
    await open_dashboard(fake);
    send_event(fake, 'config-updated', { ...ONBOARDED_CONFIG, language: 'fr' });
    await settle(() => screen.getByTestId('language-label').textContent === 'French (Français)', 'the new language');
    send_event(fake, 'config-updated', null);
    send_event(fake, 'config-updated', {});
    send_event(fake, 'config-updated', { ...ONBOARDED_CONFIG, language: 'de' });
    await settle(() => screen.getByTestId('language-label').textContent === 'German (Deutsch)', 'the next language');
  });
});

describe('the hosted dialogs', () => {
  it('starts the guided tour only once first-run setup is complete, never under the wizard', async () => {
    const fake = dashboard_bridge({ ...ONBOARDED_CONFIG, has_onboarded: false, guided_tour_completed: false });
    await open_dashboard(fake);
    expect(screen.getByTestId('onboarding')).toBeTruthy();
    expect(screen.queryByTestId('guided-tour')).toBeNull();

    // What "Launch Velmorin" saves: setup complete, the tour still to come.
    send_event(fake, 'config-updated', { ...ONBOARDED_CONFIG, has_onboarded: true, guided_tour_completed: false });
    await settle(() => screen.queryByTestId('guided-tour') !== null, 'the tour after the wizard');
    await settle(() => screen.queryByTestId('onboarding') === null, 'the wizard gone');
    expect(screen.getByText('Runs Silently in Background')).toBeTruthy();

    // Replaying the setup puts the wizard back and the tour away again.
    send_event(fake, 'config-updated', { ...ONBOARDED_CONFIG, has_onboarded: false, guided_tour_completed: false });
    await settle(() => screen.queryByTestId('onboarding') !== null, 'the wizard again');
    expect(screen.queryByTestId('guided-tour')).toBeNull();
  });
});

describe('the content header', () => {
  it('names the view and offers the language menu only on the overview', async () => {
    await open_dashboard(dashboard_bridge());
    const titles: Array<[string, string]> = [
      ['Insights', 'Insights Hub'],
      ['History', 'History'],
      ['Styles', 'Writing Styles'],
      ['Home', 'Overview'],
    ];
    for (const [item, title] of titles) {
      fireEvent.click(screen.getByRole('button', { name: item }));
      await settle(() => screen.getByRole('heading', { level: 1 }).textContent === title, title);
      expect(screen.queryByTestId('language-label') !== null).toBe(title === 'Overview');
    }
  });

  it('opens the language menu, closes it on Escape and outside presses, and saves a choice', async () => {
    const fake = dashboard_bridge({ ...ONBOARDED_CONFIG, language: 'pa' });
    await open_dashboard(fake);
    const button = screen.getByTitle('Spoken Dictation Language');
    expect(button.textContent).toBe('Punjabi (ਪੰਜਾਬੀ)');

    fireEvent.click(button);
    const menu = screen.getByRole('listbox');
    expect(within(menu).getAllByRole('option')).toHaveLength(13);
    expect(within(menu).getByRole('option', { selected: true }).textContent).toBe('Punjabi (ਪੰਜਾਬੀ)Best with Whisper Large V3');
    fireEvent.keyDown(window, { key: 'Escape' });
    expect(screen.queryByRole('listbox')).toBeNull();

    fireEvent.click(button);
    fireEvent.mouseDown(screen.getByTestId('sidebar'));
    expect(screen.queryByRole('listbox')).toBeNull();

    fireEvent.click(button);
    fireEvent.click(within(screen.getByRole('listbox')).getByText('Hinglish'));
    expect(screen.queryByRole('listbox')).toBeNull();
    await settle(() => calls_to(fake, 'save_config').length === 1, 'the save');
    expect(calls_to(fake, 'save_config')[0]).toEqual({ config: { ...ONBOARDED_CONFIG, language: 'hinglish' } });
    expect(button.textContent).toBe('Hinglish');
  });

  it('shows an unknown language as it stands, with no check mark', async () => {
    await open_dashboard(dashboard_bridge({ ...ONBOARDED_CONFIG, language: 'sw' }));
    expect(screen.getByTestId('language-label').textContent).toBe('sw');
    fireEvent.click(screen.getByTitle('Spoken Dictation Language'));
    expect(within(screen.getByRole('listbox')).queryByRole('option', { selected: true })).toBeNull();
  });

  it('flips the AI polish with its toast, counting a missing setting as on', async () => {
    const { ai_polish: _dropped, ...without_polish } = ONBOARDED_CONFIG;
    const fake = dashboard_bridge(without_polish);
    await open_dashboard(fake);
    const chip = () => screen.getByTestId('polish-chip');
    expect(chip().textContent).toBe('AI Polish: ON');
    fireEvent.click(chip());
    expect(chip().textContent).toBe('Direct Speech');
    await settle(() => toast_texts().includes('Direct Speech enabled (faithful words & native punctuation)'), 'the toast');
    fireEvent.click(chip());
    expect(chip().textContent).toBe('AI Polish: ON');
    await settle(() => calls_to(fake, 'save_config').length === 2, 'both saves');
    const saved = calls_to(fake, 'save_config') as Array<{ config: { ai_polish: boolean } }>;
    expect(saved.map((call) => call.config.ai_polish)).toEqual([false, true]);
    expect(toast_texts()).toContain('AI Style Polish enabled (dynamic self-corrections & tone)');
  });

  it('empties the list after "Clear All" only when confirmed and cleared', async () => {
    const fake = dashboard_bridge();
    fake.reply('/ipc/get_history', { status: 200, body: [ENTRY] });
    await open_dashboard(fake);
    fireEvent.click(screen.getByRole('button', { name: 'History' }));
    const confirm = vi.fn(() => false);
    vi.stubGlobal('confirm', confirm);

    fireEvent.click(await screen.findByText('Clear All'));
    expect(confirm).toHaveBeenCalledWith('Delete all history permanently?');
    expect(calls_to(fake, 'clear_history')).toHaveLength(0);

    vi.spyOn(console, 'error').mockImplementation(() => {});
    confirm.mockReturnValue(true);
    fake.reply('/ipc/clear_history', { status: 400, body: 'database is locked' });
    fireEvent.click(screen.getByText('Clear All'));
    await settle(() => toast_texts().includes('Could not clear the history.'), 'the failure toast');
    expect(screen.getByText('Clear All')).toBeTruthy();

    fake.reply('/ipc/clear_history', { status: 200, body: null });
    fireEvent.click(screen.getByText('Clear All'));
    await settle(() => toast_texts().includes('History cleared'), 'the success toast');
    expect(screen.queryByText('Clear All')).toBeNull();
  });
});

describe('the sidebar', () => {
  it.each([
    ['true', true],
    ['false', false],
    ['yes', false],
    [null, false],
  ])('starts collapsed=%s from the stored %s', async (stored, collapsed) => {
    if (stored !== null) localStorage.setItem('velmorin_sidebar_collapsed', stored);
    await open_dashboard(dashboard_bridge());
    expect(screen.getByTestId('sidebar').dataset.collapsed).toBe(String(collapsed));
  });

  it('pulses the status dot only while the window has the focus and is shown', async () => {
    const focused = vi.spyOn(document, 'hasFocus').mockReturnValue(true);
    await open_dashboard(dashboard_bridge());
    const dot = document.querySelector('.status-dot') as HTMLElement;
    expect(dot.dataset.pulsing).toBe('true');
    // The steps run only while it pulses.
    const change = (has_focus: boolean, visibility: DocumentVisibilityState, event: () => void) => {
      focused.mockReturnValue(has_focus);
      vi.spyOn(document, 'visibilityState', 'get').mockReturnValue(visibility);
      act(event);
      expect(dot.dataset.step).toBe(dot.dataset.pulsing === 'true' ? '0' : undefined);
      return dot.dataset.pulsing;
    };
    expect(change(false, 'visible', () => void window.dispatchEvent(new Event('blur')))).toBe('false');
    expect(change(true, 'visible', () => void window.dispatchEvent(new Event('focus')))).toBe('true');
    expect(change(true, 'hidden', () => void document.dispatchEvent(new Event('visibilitychange')))).toBe('false');
    expect(change(true, 'visible', () => void document.dispatchEvent(new Event('visibilitychange')))).toBe('true');
  });

  it('stores each toggle, and stays expanded when storage fails', async () => {
    await open_dashboard(dashboard_bridge());
    fireEvent.click(screen.getByRole('button', { name: 'Collapse sidebar' }));
    expect(localStorage.getItem('velmorin_sidebar_collapsed')).toBe('true');
    expect(screen.getByRole('button', { name: 'Home' }).textContent).toBe('');
    fireEvent.click(screen.getByRole('button', { name: 'Expand sidebar' }));
    expect(localStorage.getItem('velmorin_sidebar_collapsed')).toBe('false');
    cleanup();

    vi.spyOn(Storage.prototype, 'getItem').mockImplementation(() => {
      throw new DOMException('denied', 'SecurityError');
    });
    vi.spyOn(Storage.prototype, 'setItem').mockImplementation(() => {
      throw new DOMException('denied', 'QuotaExceededError');
    });
    await open_dashboard(dashboard_bridge());
    expect(screen.getByTestId('sidebar').dataset.collapsed).toBe('false');
    fireEvent.click(screen.getByRole('button', { name: 'Collapse sidebar' }));
    expect(screen.getByTestId('sidebar').dataset.collapsed).toBe('true');
  });

  it('opens the settings and quits through the program', async () => {
    const fake = dashboard_bridge();
    fake.reply('/ipc/exit_app', { status: 200, body: null });
    await open_dashboard(fake);
    const settings = screen.getByRole('button', { name: 'Settings' });
    fireEvent.click(settings);
    expect(settings.className).toContain('active');
    fireEvent.click(screen.getByRole('button', { name: 'Quit Velmorin' }));
    await settle(() => calls_to(fake, 'exit_app').length === 1, 'the quit');
  });
});

describe('the title bar', () => {
  it('minimizes, maximizes, restores and hides through the program, re-reading the state after a resize', async () => {
    const fake = dashboard_bridge();
    for (const command of ['minimize_window', 'toggle_maximize_window', 'close_window', 'start_window_drag'])
      fake.reply(`/ipc/${command}`, { status: 200, body: null });
    await open_dashboard(fake);
    fireEvent.click(screen.getByRole('button', { name: 'Minimize' }));
    fireEvent.click(screen.getByRole('button', { name: 'Maximize' }));
    await screen.findByRole('button', { name: 'Restore' });
    fireEvent.click(screen.getByRole('button', { name: 'Close' }));
    await settle(() => calls_to(fake, 'close_window').length === 1, 'the close');
    expect(calls_to(fake, 'minimize_window')).toHaveLength(1);
    expect(calls_to(fake, 'toggle_maximize_window')).toHaveLength(1);
    // Button presses never start a drag; a press on the bar does.
    expect(calls_to(fake, 'start_window_drag')).toHaveLength(0);
    fireEvent.mouseDown(screen.getByTestId('titlebar'), { button: 0, detail: 1 });
    await settle(() => calls_to(fake, 'start_window_drag').length === 1, 'the drag');

    // The window system decides: after a resize the bar shows what the shell reports.
    act(() => void window.dispatchEvent(new Event('resize')));
    await screen.findByRole('button', { name: 'Maximize' });
  });
});
