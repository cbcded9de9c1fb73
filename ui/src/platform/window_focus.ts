import { useEffect, useRef, useState } from 'react';

// Runs the handler every time the page's window gains the focus, while mounted.
export function useWindowFocus(handler: () => void): void {
  const latest = useRef(handler);
  latest.current = handler;
  useEffect(() => {
    const on_focus = () => latest.current();
    window.addEventListener('focus', on_focus);
    return () => window.removeEventListener('focus', on_focus);
  }, []);
}

// Whether the user is looking at the page's window: it has the focus and is not hidden.
export function window_in_use(): boolean {
  return document.visibilityState !== 'hidden' && document.hasFocus();
}

// Follows window_in_use through focus, blur and visibility changes, for what only needs to
// move while someone watches it.
export function useWindowInUse(): boolean {
  const [in_use, setInUse] = useState(window_in_use);
  useEffect(() => {
    const update = () => setInUse(window_in_use());
    update();
    window.addEventListener('focus', update);
    window.addEventListener('blur', update);
    document.addEventListener('visibilitychange', update);
    return () => {
      window.removeEventListener('focus', update);
      window.removeEventListener('blur', update);
      document.removeEventListener('visibilitychange', update);
    };
  }, []);
  return in_use;
}
