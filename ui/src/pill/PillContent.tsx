import { Mic } from 'lucide-react';
import { m } from 'motion/react';
import type { MouseEvent } from 'react';
import { Waveform } from './Waveform';
import { RECORDING, format_duration, pill_state_entry } from './pill_states';

export function ReadyContent({ accent }: { accent: string }) {
  return (
    <m.div
      className="pill-ready"
      initial={{ opacity: 0, scale: 0.85 }}
      animate={{ opacity: 1, scale: 1 }}
      transition={{ duration: 0.12 }}
    >
      <Mic size={13} color={accent} />
      <span className="pill-ready-text">Ready</span>
    </m.div>
  );
}

function EngineBadge({ engine }: { engine: string }) {
  const gpu = engine === 'GPU';
  return (
    <span className={gpu ? 'pill-engine pill-engine-gpu' : 'pill-engine'} data-testid="pill-engine">
      {engine.toUpperCase()}
    </span>
  );
}

interface ActiveContentProps {
  state: string;
  duration: number;
  engine: string | null;
  accent: string;
  level: number;
  onStop: () => void;
}

export function ActiveContent({ state, duration, engine, accent, level, onStop }: ActiveContentProps) {
  const entry = pill_state_entry(state, accent);
  const Icon = entry.icon;
  const recording = state === RECORDING;
  const stop = (event: MouseEvent) => {
    // The body's own click would start another action.
    event.stopPropagation();
    onStop();
  };
  return (
    <>
      <m.div
        className="pill-glow"
        style={{ background: `radial-gradient(circle at center, ${entry.colour}33 0%, transparent 70%)` }}
        initial={{ opacity: 0 }}
        animate={{ opacity: 1 }}
      />
      <div className="pill-active">
        <m.span
          key={`icon-${state}`}
          className="pill-icon"
          data-testid="pill-icon"
          style={{ background: entry.colour }}
          initial={{ opacity: 0, scale: 0.8 }}
          animate={{ opacity: 1, scale: 1 }}
        >
          <Icon size={14} color="#fff" />
        </m.span>
        <m.span
          key={`label-${state}`}
          className="pill-label"
          data-testid="pill-label"
          initial={{ opacity: 0, x: -6 }}
          animate={{ opacity: 1, x: 0 }}
        >
          {recording ? format_duration(duration) : entry.label}
        </m.span>
        {!recording && engine ? <EngineBadge engine={engine} /> : null}
        <Waveform state={state} level={level} accent={accent} />
        {recording ? (
          <m.button
            type="button"
            className="pill-stop"
            title="Stop recording"
            aria-label="Stop recording"
            whileHover={{ backgroundColor: '#ff453a4d', scale: 1.08 }}
            onClick={stop}
          >
            <span className="pill-stop-square" />
          </m.button>
        ) : null}
      </div>
    </>
  );
}
