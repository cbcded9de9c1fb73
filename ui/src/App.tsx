import { LazyMotion, domAnimation } from 'motion/react';
import { useEffect, useState, type ReactNode } from 'react';
import type { AppConfig } from './app_config';
import { accent_or_default } from './app_config';
import { usePillMachine } from './pill/use_pill_machine';
import { DashboardView } from './dashboard/DashboardView';
import { current_window_label, invoke_command, subscribe_event } from './platform/bridge';
import { Pill } from './views/Pill';

export const MAIN_WINDOW = 'main';
export const PILL_WINDOW = 'ruridi-pill';

// One page serves both windows: the dashboard in "main", the overlay anywhere else.
export function App() {
  const [label, setLabel] = useState<string | null>(null);
  const [config, setConfig] = useState<AppConfig | null>(null);
  const pill = usePillMachine(label === PILL_WINDOW);
  const { set_onboarded } = pill;

  useEffect(() => {
    let mounted = true;
    let unsubscribe: (() => void) | null = null;
    (async () => {
      let label_read = false;
      try {
        const window_label = await current_window_label();
        if (!mounted) return;
        label_read = true;
        setLabel(window_label);
        const loaded = await invoke_command<AppConfig>('get_config');
        if (!mounted) return;
        const take = (copy: AppConfig) => {
          setConfig(copy);
          set_onboarded(copy?.has_onboarded === true);
        };
        take(loaded);
        const stop = await subscribe_event<AppConfig | null>('config-updated', ({ payload }) => {
          if (payload) take(payload);
        });
        if (mounted) unsubscribe = stop;
        else stop();
      } catch (error) {
        console.error('Failed to init App:', error);
        if (!mounted) return;
        // A window that knows its label keeps its own view: taking "main" for the overlay
        // would leave the dashboard hidden. Only the settings copy is dropped.
        if (!label_read) setLabel(PILL_WINDOW);
        setConfig(null);
        set_onboarded(false);
      }
    })();
    return () => {
      mounted = false;
      unsubscribe?.();
    };
  }, [set_onboarded]);

  // Nothing until the label is known, so the dashboard's page never drives the overlay.
  if (label === null) return null;
  if (label === MAIN_WINDOW) {
    return (
      <Animations>
        <DashboardView />
      </Animations>
    );
  }
  return (
    <Animations>
      <Pill
        state={pill.state}
        duration={pill.seconds}
        engineMode={pill.engine}
        accentColor={accent_or_default(config?.accent_color)}
        onPillClick={pill.on_pill_click}
        onDone={pill.on_stop}
      />
    </Animations>
  );
}

// The page animates with the light components and only the features they use; a full
// `motion` component anywhere is refused, as it would bring the whole library back.
function Animations({ children }: { children: ReactNode }) {
  return (
    <LazyMotion features={domAnimation} strict>
      {children}
    </LazyMotion>
  );
}
