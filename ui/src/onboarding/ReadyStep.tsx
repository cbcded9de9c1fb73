import { ArrowRight, Check, X } from 'lucide-react';

export interface ReadyRow {
  title: string;
  detail: string;
  done: boolean;
}

export function ReadyStep({ rows, onLaunch }: { rows: ReadyRow[]; onLaunch: () => void }) {
  return (
    <div className="onboarding-step">
      <h2 className="onboarding-title">You’re ready to write</h2>
      <p className="onboarding-line">Dictation and AI rewriting run offline on this PC.</p>
      <ul className="onboarding-checklist">
        {rows.map((row) => (
          <li key={row.title} className={row.done ? 'is-done' : undefined}>
            {row.done ? <Check size={15} aria-label="done" /> : <X size={15} aria-label="not done" />}
            <div>
              <div className="onboarding-check-title">{row.title}</div>
              <div className="onboarding-check-detail">{row.detail}</div>
            </div>
          </li>
        ))}
      </ul>
      <button type="button" className="onboarding-primary" onClick={onLaunch}>
        Launch Velmorin <ArrowRight size={15} aria-hidden="true" />
      </button>
    </div>
  );
}
