import { useEffect, useRef } from 'react';
import { subscribe_event, type BackendEvent } from './bridge';

// Follows a backend event for as long as the component is mounted and `enabled` holds.
// A subscription that resolves after unmounting is dropped at once; a failed one is
// logged with `failure_text`.
export function useBackendEvent<T>(
  name: string,
  handler: (event: BackendEvent<T>) => void,
  enabled = true,
  failure_text = `Failed to subscribe to ${name}:`,
): void {
  const failure = useRef(failure_text);
  failure.current = failure_text;
  const latest = useRef(handler);
  latest.current = handler;
  useEffect(() => {
    if (!enabled) return;
    let mounted = true;
    let unsubscribe: (() => void) | null = null;
    subscribe_event<T>(name, (event) => latest.current(event))
      .then((stop) => {
        if (mounted) unsubscribe = stop;
        else stop();
      })
      .catch((error) => console.error(failure.current, error));
    return () => {
      mounted = false;
      unsubscribe?.();
    };
  }, [name, enabled]);
}
