import { m, type Transition } from 'motion/react';
import { BAR_COUNT, CLEANING, FLAT_BAR_HEIGHT, RECORDING, TRANSCRIBING, recording_bar_height } from './pill_states';

interface Cycle {
  heights: number[];
  colours: string[];
}

// Busy phases pulse on their own; the bars do not follow the microphone then.
const CYCLES: Record<string, Cycle> = {
  [CLEANING]: { heights: [4, 18, 4], colours: ['#af52de', '#ff2d55', '#af52de'] },
  [TRANSCRIBING]: { heights: [4, 15, 4], colours: ['#007aff', '#5856d6', '#007aff'] },
};

const CYCLE_SECONDS = 0.75;
const CYCLE_STAGGER_SECONDS = 0.06;
const LEVEL_SPRING: Transition = { type: 'spring', stiffness: 350, damping: 22 };
const FLAT_COLOUR = 'rgba(255, 255, 255, 0.2)';
const BARS = Array.from({ length: BAR_COUNT }, (_, index) => index);

interface WaveformProps {
  state: string;
  level: number;
  accent: string;
}

export function Waveform({ state, level, accent }: WaveformProps) {
  const cycle = Object.hasOwn(CYCLES, state) ? CYCLES[state] : null;
  return (
    <div className="pill-waveform" data-testid="pill-waveform">
      {BARS.map((bar) => {
        if (state === RECORDING) {
          const height = recording_bar_height(level, bar);
          return (
            <m.div
              key={`recording-${bar}`}
              className="pill-bar"
              data-height={height}
              style={{ background: accent }}
              initial={{ height: FLAT_BAR_HEIGHT }}
              animate={{ height }}
              transition={LEVEL_SPRING}
            />
          );
        }
        if (cycle) {
          return (
            <m.div
              key={`${state}-${bar}`}
              className="pill-bar"
              initial={{ height: cycle.heights[0], backgroundColor: cycle.colours[0] }}
              animate={{ height: cycle.heights, backgroundColor: cycle.colours }}
              transition={{
                duration: CYCLE_SECONDS,
                repeat: Infinity,
                ease: 'easeInOut',
                delay: CYCLE_STAGGER_SECONDS * bar,
              }}
            />
          );
        }
        return (
          <div
            key={`flat-${bar}`}
            className="pill-bar"
            data-height={FLAT_BAR_HEIGHT}
            style={{ height: FLAT_BAR_HEIGHT, background: FLAT_COLOUR }}
          />
        );
      })}
    </div>
  );
}
