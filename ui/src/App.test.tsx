import { act, cleanup, render, screen } from '@testing-library/react';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { FakeBridge, until } from './test/fake_bridge';
import { import_app_before_tests } from './test/warm_app';

import_app_before_tests();

const KEY = 'cd'.repeat(32);
const CONFIG = { theme: 'light', accent_color: '#FF9500', hotkey: 'Meta+Alt' };
const LOAD_REPLIES = { get_history: [], get_stats: {}, get_audio_devices: [], check_gpu_availability: [false, ''] };

const settings_without_events = (fake: FakeBridge) => {
  fake.reply('/ipc/get_config', { status: 200, body: CONFIG }).events_status = 401;
};

// The page reads its identity once per load, so each case loads the modules afresh.
async function load_page(fragment: string, fake: FakeBridge) {
  window.location.hash = fragment;
  vi.stubGlobal('fetch', fake.fetch);
  vi.resetModules();
  const { App } = await import('./App');
  render(<App />);
}

afterEach(() => {
  cleanup();
  vi.unstubAllGlobals();
});

describe('App', () => {
  it('shows the dashboard in main, themed from its settings, then asks to be shown', async () => {
    const fake = new FakeBridge()
      .reply('/ipc/get_config', { status: 200, body: CONFIG })
      .reply('/ipc/show_window', { status: 200, body: null });
    for (const [command, body] of Object.entries(LOAD_REPLIES)) fake.reply(`/ipc/${command}`, { status: 200, body });
    await load_page(`#label=main&key=${KEY}`, fake);
    expect(await screen.findByTestId('sidebar')).toBeTruthy();
    expect(screen.queryByTestId('pill')).toBeNull();
    await until(() => fake.calls.some((call) => call.path === '/ipc/show_window'), 'show_window');
    expect(document.documentElement.getAttribute('data-theme')).toBe('light');
    expect(document.documentElement.style.getPropertyValue('--accent-rgb')).toBe('255, 149, 0');
  });

  it('shows the overlay in the pill window and follows "config-updated"', async () => {
    const fake = new FakeBridge().reply('/ipc/get_config', { status: 200, body: CONFIG });
    await load_page(`#label=ruridi-pill&key=${KEY}`, fake);
    const pill = await screen.findByTestId('pill');
    await until(() => fake.streams.length === 1, 'the event stream');
    expect(pill.dataset.accent).toBe('#FF9500');

    act(() => fake.push('event: config-updated\ndata: {"accent_color":"#30d158"}\n\n'));
    await until(() => pill.dataset.accent === '#30d158', 'the new accent');
    act(() => fake.push('event: config-updated\ndata: null\n\n', 'event: config-updated\ndata: {"accent_color":""}\n\n'));
    await until(() => pill.dataset.accent === '#007aff', 'the default accent');
    expect(fake.calls.some((call) => call.path === '/ipc/show_window')).toBe(false);
  });

  it.each([
    ['without a label', '', (_fake: FakeBridge) => {}],
    ['when the pill cannot subscribe', `#label=ruridi-pill&key=${KEY}`, settings_without_events],
  ])('shows the overlay with an empty settings copy %s', async (_case, fragment, arrange) => {
    const logged = vi.spyOn(console, 'error').mockImplementation(() => {});
    const fake = new FakeBridge();
    arrange(fake);
    await load_page(fragment, fake);
    await until(() => logged.mock.calls.some((args) => args[0] === 'Failed to init App:'), 'the failure');
    await until(() => screen.queryByTestId('pill')?.dataset.accent === '#007aff', 'the default accent');
    expect(screen.queryByTestId('dashboard')).toBeNull();
  });

  // A label once read is kept: the dashboard must still load and ask to be shown.
  it.each([
    ['the settings cannot be loaded', (_fake: FakeBridge) => {}],
    ['the event subscription fails', settings_without_events],
  ])('keeps the dashboard in main when %s', async (_case, arrange) => {
    const logged = vi.spyOn(console, 'error').mockImplementation(() => {});
    const fake = new FakeBridge().reply('/ipc/show_window', { status: 200, body: null });
    for (const [command, body] of Object.entries(LOAD_REPLIES)) fake.reply(`/ipc/${command}`, { status: 200, body });
    arrange(fake);
    await load_page(`#label=main&key=${KEY}`, fake);
    await until(() => logged.mock.calls.some((args) => args[0] === 'Failed to init App:'), 'the failure');
    expect(await screen.findByTestId('dashboard')).toBeTruthy();
    expect(screen.queryByTestId('pill')).toBeNull();
    await until(() => fake.calls.some((call) => call.path === '/ipc/show_window'), 'show_window');
  });
});
