import { act } from '@testing-library/react';

// How long a test waits for the page to reach a state: a state it never reaches is the fault, and
// a loaded machine gives each turn less of the processor (the slowest whole test seen under load
// took 5.2 s). It stays well below the test timeout, so a wait that never ends names what it
// waited for.
export const WAIT_MS = 30_000;

// Lets the page's promises, streams and renders run until the condition holds. The deadline is
// real time, WAIT_MS.
export async function settle(condition: () => boolean, what: string, deadline_ms = WAIT_MS): Promise<void> {
  const end = performance.now() + deadline_ms;
  while (!condition()) {
    if (performance.now() > end) throw new Error(`timed out waiting for ${what}`);
    await act(() => new Promise<void>((resolve) => setImmediate(resolve)));
  }
}
