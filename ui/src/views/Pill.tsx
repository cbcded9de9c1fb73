import { m, type Transition } from 'motion/react';
import { useEffect, useState } from 'react';
import { DEFAULT_ACCENT } from '../app_config';
import { invoke_command } from '../platform/bridge';
import { useBackendEvent } from '../platform/use_backend_event';
import { ActiveContent, ReadyContent } from '../pill/PillContent';
import { IDLE, PILL_WINDOW_HEIGHT, is_idle, pill_window_width } from '../pill/pill_states';

export interface PillProps {
  state?: string;
  duration?: number;
  engineMode?: string | null;
  accentColor?: string;
  onPillClick?: () => void;
  onDone?: () => void;
}

interface BodyLook {
  width: number;
  height: number;
  borderColor: string;
  background: string;
}

const BODY_SPRING: Transition = { type: 'spring', stiffness: 420, damping: 32 };

function body_look(active: boolean, hover: boolean, accent: string): BodyLook {
  if (active) return { width: 210, height: 34, borderColor: `${accent}55`, background: '#0e0f14' };
  if (hover) return { width: 76, height: 32, borderColor: 'rgba(255, 255, 255, 0.2)', background: '#15161c' };
  return { width: 38, height: 6, borderColor: 'transparent', background: '#4b5563' };
}

// The floating overlay: a thin line at rest, a bar with time, phase and waveform while
// a dictation runs. The window's size follows only the step between idle and active.
export function Pill({
  state = IDLE,
  duration = 0,
  engineMode = null,
  accentColor = DEFAULT_ACCENT,
  onPillClick,
  onDone,
}: PillProps) {
  const [level, setLevel] = useState(0);
  const [hover, setHover] = useState(false);
  const active = !is_idle(state);

  // Only the active bar shows the level; at rest the overlay leaves the events alone.
  useBackendEvent<unknown>(
    'audio-volume',
    ({ payload }) => {
      if (typeof payload === 'number') setLevel(payload);
    },
    active,
  );

  // Moving between two active phases keeps the window as it is.
  useEffect(() => {
    invoke_command('resize_pill_window', { width: pill_window_width(active), height: PILL_WINDOW_HEIGHT }).catch(
      (error) => console.error('Failed to resize the pill window:', error),
    );
  }, [active]);

  const look = body_look(active, hover, accentColor);
  return (
    <div className="pill-stage" onMouseEnter={() => setHover(true)} onMouseLeave={() => setHover(false)}>
      <m.div
        className="pill"
        data-testid="pill"
        data-state={state}
        data-accent={accentColor}
        role="button"
        style={{ borderColor: look.borderColor, background: look.background }}
        initial={false}
        animate={{ width: look.width, height: look.height }}
        transition={BODY_SPRING}
        whileTap={{ scale: 0.96 }}
        onClick={() => onPillClick?.()}
      >
        {active ? (
          <ActiveContent
            state={state}
            duration={duration}
            engine={engineMode}
            accent={accentColor}
            level={level}
            onStop={() => onDone?.()}
          />
        ) : hover ? (
          <ReadyContent accent={accentColor} />
        ) : null}
      </m.div>
    </div>
  );
}
