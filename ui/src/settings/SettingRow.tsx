import type { ReactNode } from 'react';

// One settings row: label and description on the left, its controls on the right.
export function SettingRow({ label, description, children }: { label: ReactNode; description?: ReactNode; children?: ReactNode }) {
  return (
    <div className="settings-row">
      <div className="settings-row-text">
        <div className="settings-row-label">{label}</div>
        {description ? <div className="settings-row-description">{description}</div> : null}
      </div>
      {children ? <div className="settings-row-controls">{children}</div> : null}
    </div>
  );
}

export function Switch(props: { label: string; title?: string; checked: boolean; onChange: (on: boolean) => void }) {
  const { label, title, checked, onChange } = props;
  return (
    <button
      type="button"
      role="switch"
      aria-label={label}
      title={title}
      aria-checked={checked}
      className={`settings-switch${checked ? ' is-on' : ''}`}
      onClick={() => onChange(!checked)}
    >
      <span className="settings-switch-knob" />
    </button>
  );
}
