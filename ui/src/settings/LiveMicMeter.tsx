import { useState } from 'react';
import { useAudioLevel } from '../platform/audio_level';
import { meter_fill, meter_percent } from './meter_scale';

interface Props {
  className?: string;
  showPercentage?: boolean;
}

// The microphone's live level, while the meter is shown; it keeps the last level when
// the events stop.
export function LiveMicMeter({ className = '', showPercentage = true }: Props) {
  const [level, setLevel] = useState(0);

  useAudioLevel(({ payload }) => {
    if (typeof payload === 'number' && Number.isFinite(payload)) setLevel(payload);
  }, 'Failed to attach audio-volume listener:');

  return (
    <div className={`mic-meter ${className}`.trim()} data-testid="mic-meter">
      {showPercentage ? <div className="mic-meter-percent">{meter_percent(level)}%</div> : null}
      <div className="mic-meter-track">
        <div className="mic-meter-fill" style={{ transform: `scaleX(${meter_fill(level)})` }} />
      </div>
    </div>
  );
}
