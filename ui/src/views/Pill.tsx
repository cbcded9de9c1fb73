interface PillProps {
  accent: string;
}

// The overlay in its resting state: a dot in the accent colour.
export function Pill({ accent }: PillProps) {
  return (
    <div className="pill-stage">
      <div className="pill" data-testid="pill" data-accent={accent} role="status" aria-label="Ready">
        <span className="pill-dot" style={{ background: accent }} />
      </div>
    </div>
  );
}
