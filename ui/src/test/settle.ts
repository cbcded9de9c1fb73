import { act } from '@testing-library/react';

// Lets the page's promises, streams and renders run until the condition holds. The deadline is
// real time and generous: a loaded machine gives each turn less of the processor. It stays
// below the test timeout, so a wait that never ends names what it waited for.
export async function settle(condition: () => boolean, what: string, deadline_ms = 15_000): Promise<void> {
  const end = performance.now() + deadline_ms;
  while (!condition()) {
    if (performance.now() > end) throw new Error(`timed out waiting for ${what}`);
    await act(() => new Promise<void>((resolve) => setImmediate(resolve)));
  }
}
