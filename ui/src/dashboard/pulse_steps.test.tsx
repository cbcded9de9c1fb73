import { renderHook } from '@testing-library/react';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { PULSE_PERIOD_MS, PULSE_STEPS, usePulseSteps } from './pulse_steps';

afterEach(() => {
  vi.useRealTimers();
});

function pulse(running: boolean) {
  const element = document.createElement('span');
  const ref = { current: element };
  const hook = renderHook(({ on }) => usePulseSteps(ref, on), { initialProps: { on: running } });
  return { element, hook };
}

describe('the status pulse steps', () => {
  it('counts the steps round once a step while running, and clears them when stopped', () => {
    vi.useFakeTimers();
    const { element, hook } = pulse(true);
    const seen = [element.dataset.step];
    for (let i = 0; i < PULSE_STEPS + 2; i++) {
      vi.advanceTimersByTime(PULSE_PERIOD_MS / PULSE_STEPS);
      seen.push(element.dataset.step);
    }
    expect(seen).toEqual(['0', '1', '2', '3', '4', '5', '0', '1', '2']);

    hook.rerender({ on: false });
    expect(element.dataset.step).toBeUndefined();
    vi.advanceTimersByTime(PULSE_PERIOD_MS);
    expect(element.dataset.step).toBeUndefined();
    expect(vi.getTimerCount()).toBe(0);

    // Started again, from the first step; unmounting stops it too.
    hook.rerender({ on: true });
    vi.advanceTimersByTime(PULSE_PERIOD_MS / PULSE_STEPS);
    expect(element.dataset.step).toBe('1');
    hook.unmount();
    expect(element.dataset.step).toBeUndefined();
    expect(vi.getTimerCount()).toBe(0);
  });

  it('sets nothing and keeps no timer while stopped', () => {
    vi.useFakeTimers();
    const { element } = pulse(false);
    vi.advanceTimersByTime(PULSE_PERIOD_MS);
    expect(element.dataset.step).toBeUndefined();
    expect(vi.getTimerCount()).toBe(0);
  });
});
