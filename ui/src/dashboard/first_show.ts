import type { AppConfig } from '../app_config';
import { invoke_command } from '../platform/bridge';
import { apply_theme } from '../theme';

// The dashboard window is shown once per page load, styled first: it never appears unthemed.
let shown = false;

export function show_window_once(): void {
  if (shown) return;
  shown = true;
  invoke_command('show_window').catch((error) => console.error('Failed to show window:', error));
}

// The settings are asked for as soon as the page's script runs, and their reply themes and
// shows the window at once, whatever the first render is doing. The first load takes the reply.
let early: Promise<AppConfig> | null = null;

export function ask_settings_early(): void {
  early = invoke_command<AppConfig>('get_config');
  early.then(
    (config) => {
      if (!config) return;
      apply_theme(config);
      show_window_once();
    },
    // The load that takes the reply reports its failure.
    () => {},
  );
}

// The early reply once, and a fresh request after that.
export function settings_reply(): Promise<AppConfig> {
  const reply = early ?? invoke_command<AppConfig>('get_config');
  early = null;
  return reply;
}
