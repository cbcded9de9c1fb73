import { useEffect, useRef, useState } from 'react';
import type { AppConfig } from '../app_config';
import { accent_or_default } from '../app_config';
import { format_hotkey_label } from '../format';
import { invoke_command } from '../platform/bridge';
import { useBackendEvent } from '../platform/use_backend_event';
import { apply_theme } from '../theme';
import mark from '../assets/velmorin-mark.svg';

// The dashboard keeps its own copy of the settings, themes the window from it, and
// asks to be shown only once that is done so the window never appears unstyled.
export function Dashboard() {
  const [config, setConfig] = useState<AppConfig | null>(null);
  const shown = useRef(false);

  useEffect(() => {
    let mounted = true;
    invoke_command<AppConfig>('get_config')
      .then((loaded) => mounted && setConfig(loaded))
      .catch((error) => console.error('Failed to load settings:', error));
    return () => {
      mounted = false;
    };
  }, []);

  useBackendEvent<AppConfig | null>('config-updated', ({ payload }) => {
    if (payload) setConfig(payload);
  });

  useEffect(() => {
    if (!config) return;
    apply_theme(config);
    if (!shown.current) {
      shown.current = true;
      invoke_command('show_window').catch((error) => console.error('Failed to show window:', error));
    }
  }, [config]);

  return (
    <div className="app-frame" data-testid="dashboard">
      <header className="titlebar">
        <img className="titlebar-mark" src={mark} alt="" />
        <span className="titlebar-title">Velmorin</span>
      </header>
      <main className="dashboard-container">
        <section className="content-sheet">
          <h1 className="content-header">Dashboard</h1>
          {config ? (
            <dl className="settings-summary">
              <dt>Theme</dt>
              <dd data-testid="setting-theme">{config.theme}</dd>
              <dt>Accent</dt>
              <dd data-testid="setting-accent">
                <span className="accent-swatch" aria-hidden="true" />
                {accent_or_default(config.accent_color)}
              </dd>
              <dt>Shortcut</dt>
              <dd data-testid="setting-hotkey">{format_hotkey_label(config.hotkey)}</dd>
            </dl>
          ) : (
            <p className="muted">Loading settings…</p>
          )}
        </section>
      </main>
    </div>
  );
}
