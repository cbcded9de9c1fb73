import { useEffect, useState } from 'react';
import { subscribe_event } from '../platform/bridge';
import { meter_fill, meter_percent } from './meter_scale';

interface Props {
  className?: string;
  showPercentage?: boolean;
}

// The microphone's live level, while the meter is shown; it keeps the last level when
// the events stop.
export function LiveMicMeter({ className = '', showPercentage = true }: Props) {
  const [level, setLevel] = useState(0);

  useEffect(() => {
    let mounted = true;
    let unsubscribe: (() => void) | null = null;
    subscribe_event<number>('audio-volume', ({ payload }) => {
      if (typeof payload === 'number' && Number.isFinite(payload)) setLevel(payload);
    })
      .then((stop) => {
        if (mounted) unsubscribe = stop;
        else stop();
      })
      .catch((error) => console.error('Failed to attach audio-volume listener:', error));
    return () => {
      mounted = false;
      unsubscribe?.();
    };
  }, []);

  return (
    <div className={`mic-meter ${className}`.trim()} data-testid="mic-meter">
      {showPercentage ? <div className="mic-meter-percent">{meter_percent(level)}%</div> : null}
      <div className="mic-meter-track">
        <div className="mic-meter-fill" style={{ transform: `scaleX(${meter_fill(level)})` }} />
      </div>
    </div>
  );
}
