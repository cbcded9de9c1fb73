import { act, render } from '@testing-library/react';
import { vi } from 'vitest';
import { command_path } from '../platform/bridge';
import onboarded_config from '../../../tests/fixtures/onboarded_config.json';
import { FakeBridge, until } from './fake_bridge';
import { settle } from './settle';
import { import_app_before_tests } from './warm_app';

import_app_before_tests();

export { settle };

const KEY = 'da'.repeat(32);

export const ONBOARDED_CONFIG = onboarded_config;

export const EMPTY_STATS = {
  total_words: 0,
  total_duration_secs: 0,
  sessions_count: 0,
  start_timestamp: 0,
  total_fixes: 0,
  daily_activity: {},
  app_usage: {},
};

// A bridge that answers every call the dashboard makes as a fresh installation would;
// tests replace single replies.
export function dashboard_bridge(config: object = ONBOARDED_CONFIG): FakeBridge {
  const ok = (body: unknown) => ({ status: 200, body });
  return new FakeBridge()
    .reply('/ipc/get_history', ok([]))
    .reply('/ipc/get_config', ok(config))
    .reply('/ipc/get_stats', ok(EMPTY_STATS))
    .reply('/ipc/get_audio_devices', ok(['Built-in Microphone']))
    .reply('/ipc/check_gpu_availability', ok([false, 'Internal Graphics']))
    .reply('/ipc/check_model_exists', ok(false))
    .reply('/ipc/check_llm_exists', ok(false))
    .reply('/ipc/show_window', ok(null))
    .reply('/ipc/save_config', ok(null))
    .reply(command_path('plugin:window|is_maximized'), ok(false));
}

export function calls_to(fake: FakeBridge, command: string): unknown[] {
  return fake.calls.filter((call) => call.path === `/ipc/${command}`).map((call) => call.body);
}

// Sends backend events to the page, as the program's event stream does.
export function send_event(fake: FakeBridge, name: string, payload: unknown): void {
  act(() => fake.push(`event: ${name}\ndata: ${JSON.stringify(payload)}\n\n`));
}

// Loads the page afresh in the "main" window and waits until its data has arrived and it
// follows the event stream.
export async function open_dashboard(fake: FakeBridge, { wait_for_load = true } = {}) {
  window.location.hash = `#label=main&key=${KEY}`;
  vi.stubGlobal('fetch', fake.fetch);
  vi.resetModules();
  const { App } = await import('../App');
  const view = render(<App />);
  if (wait_for_load) {
    await settle(() => calls_to(fake, 'show_window').length > 0 && fake.streams.length > 0, 'the first load');
    await until(() => true, 'a turn');
  }
  return view;
}
