import { keycap_label } from '../format';
import { hotkey_parts, shortcut_label, shows_logo } from './wizard_state';

// The four-pane logo that key carries on most PC keyboards.
function KeyLogo() {
  return (
    <svg className="onboarding-key-logo" viewBox="0 0 10 10" width="10" height="10" aria-hidden="true">
      <rect x="0" y="0" width="4.5" height="4.5" />
      <rect x="5.5" y="0" width="4.5" height="4.5" />
      <rect x="0" y="5.5" width="4.5" height="4.5" />
      <rect x="5.5" y="5.5" width="4.5" height="4.5" />
    </svg>
  );
}

export function Keycaps({ hotkey, pressed }: { hotkey: string; pressed: boolean }) {
  const parts = hotkey_parts(hotkey);
  return (
    <div className="onboarding-keycaps" role="img" aria-label={`Shortcut: ${shortcut_label(hotkey)}`}>
      {parts.map((part, index) => (
        <span key={index} className="onboarding-keycap-group">
          {index > 0 && <span className="onboarding-plus">+</span>}
          <kbd className={`onboarding-keycap${pressed ? ' is-pressed' : ''}`}>
            {shows_logo(part) && <KeyLogo />}
            {keycap_label(part)}
          </kbd>
        </span>
      ))}
    </div>
  );
}
