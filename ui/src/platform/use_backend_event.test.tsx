import { act, cleanup, render } from '@testing-library/react';
import { afterEach, expect, it, vi } from 'vitest';
import { FakeBridge, until } from '../test/fake_bridge';

afterEach(() => {
  cleanup();
  vi.unstubAllGlobals();
});

async function load_hook(fake: FakeBridge) {
  window.location.hash = `#label=main&key=${'ef'.repeat(32)}`;
  vi.stubGlobal('fetch', fake.fetch);
  vi.resetModules();
  return (await import('./use_backend_event')).useBackendEvent;
}

it('follows the event while mounted and lets go of it on unmount', async () => {
  const fake = new FakeBridge();
  const useBackendEvent = await load_hook(fake);
  const seen: unknown[] = [];
  function Listener() {
    useBackendEvent<string>('phase-change', ({ payload }) => seen.push(payload));
    return null;
  }
  const view = render(<Listener />);
  await until(() => fake.streams.length === 1, 'the event stream');
  act(() => fake.push('event: phase-change\ndata: "cleaning"\n\n'));
  await until(() => seen.length === 1, 'the event');

  view.unmount();
  expect(fake.streams).toHaveLength(0);
  expect(seen).toEqual(['cleaning']);
});

it('drops a subscription that resolves after the component is gone', async () => {
  const fake = new FakeBridge();
  const useBackendEvent = await load_hook(fake);
  function Listener() {
    useBackendEvent('history-updated', () => {});
    return null;
  }
  render(<Listener />).unmount();
  await until(() => fake.calls.length === 1, 'the subscription request');
  await until(() => fake.streams.length === 0, 'the stream to close');
});
