import { act } from '@testing-library/react';

// Lets the page's promises, streams and renders run until the condition holds. The deadline is
// real time and generous: a loaded machine gives each turn less of the processor.
export async function settle(condition: () => boolean, what: string, deadline_ms = 20_000): Promise<void> {
  const end = performance.now() + deadline_ms;
  while (!condition()) {
    if (performance.now() > end) throw new Error(`timed out waiting for ${what}`);
    await act(() => new Promise<void>((resolve) => setImmediate(resolve)));
  }
}
