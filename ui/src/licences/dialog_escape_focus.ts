import { useEffect, useRef } from 'react';

// Focus and Escape for a modal dialog: once the dialog is drawn (and again whenever the
// target changes) the target gets the focus, and Escape is caught on the window ahead of
// every other listener, so it closes this dialog and nothing beneath it. Without a close
// function Escape passes on untouched.
export function dialog_escape_focus(target: HTMLElement | null, close: (() => void) | null): void {
  const latest_close = useRef(close);
  latest_close.current = close;
  useEffect(() => {
    if (!target) return;
    if (target.isConnected) target.focus();
    const on_key = (event: KeyboardEvent) => {
      const current = latest_close.current;
      if (event.key !== 'Escape' || !current) return;
      event.preventDefault();
      event.stopImmediatePropagation();
      current();
    };
    window.addEventListener('keydown', on_key, true);
    return () => window.removeEventListener('keydown', on_key, true);
  }, [target]);
}
