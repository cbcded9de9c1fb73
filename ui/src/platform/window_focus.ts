import { useEffect, useRef } from 'react';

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
