import { useEffect, type RefObject } from 'react';

// The status dot's pulse: the halo grows a pixel a step, 6 steps over 2.5 s, then starts again.
export const PULSE_STEPS = 6;
export const PULSE_PERIOD_MS = 2500;

// Sets the element's `data-step` (0 to PULSE_STEPS - 1, the style sheet draws each) while
// running, and removes it when stopped. A timer wakes the page once a step; a CSS animation,
// even in steps, has the web view tick at the display's rate between them.
export function usePulseSteps(ref: RefObject<HTMLElement | null>, running: boolean): void {
  useEffect(() => {
    const element = ref.current;
    if (!running || !element) return;
    let step = 0;
    element.dataset.step = '0';
    const timer = setInterval(() => {
      step = (step + 1) % PULSE_STEPS;
      element.dataset.step = String(step);
    }, PULSE_PERIOD_MS / PULSE_STEPS);
    return () => {
      clearInterval(timer);
      delete element.dataset.step;
    };
  }, [ref, running]);
}
