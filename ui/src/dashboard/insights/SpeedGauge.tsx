import { GAUGE_ARC_LENGTH, gauge_dash_offset } from './insights_figures';

const ARC = 'M 16 70 A 54 54 0 0 1 124 70';

// A semicircle that fills from the left as the speed approaches 160 WPM.
export function SpeedGauge({ wpm }: { wpm: number }) {
  return (
    <svg className="speed-gauge" viewBox="0 0 140 75" width="140" height="75" overflow="visible" aria-hidden="true">
      <path d={ARC} fill="none" stroke="var(--border-color)" strokeWidth={12} strokeLinecap="round" />
      <path
        className="speed-gauge-value"
        d={ARC}
        fill="none"
        stroke="var(--accent-color, #10b981)"
        strokeWidth={12}
        strokeLinecap="round"
        strokeDasharray={GAUGE_ARC_LENGTH}
        strokeDashoffset={gauge_dash_offset(wpm)}
      />
    </svg>
  );
}
