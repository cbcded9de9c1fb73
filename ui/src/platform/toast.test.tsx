import { act, cleanup, render } from '@testing-library/react';
import toast from 'react-hot-toast';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { PageToaster, show_toast } from './toast';

function texts(): string[] {
  return [...document.querySelectorAll('[role="status"]')].map((element) => element.textContent ?? '');
}

afterEach(() => {
  act(() => toast.remove());
  cleanup();
  vi.useRealTimers();
});

describe('show_toast', () => {
  it('keeps each kind for its time: success 2 s, error and plain 4 s, loading until replaced', () => {
    vi.useFakeTimers();
    render(<PageToaster />);
    act(() => {
      show_toast('success', 'saved');
      show_toast('error', 'failed');
      show_toast('plain', 'note', { icon: 'ℹ️' });
      show_toast('loading', 'working', { id: 'job' });
    });
    expect(texts()).toEqual(['working', 'note', 'failed', 'saved']);
    // A dismissed toast leaves the page one second after it fades.
    // Small steps: the notifier sets its timers while it renders.
    const at = (ms: number) => {
      for (let step = 0; step < ms; step += 100) act(() => vi.advanceTimersByTime(100));
    };
    at(1900);
    expect(texts()).toHaveLength(4);
    at(1200);
    expect(texts().some((text) => text.includes('saved'))).toBe(false);
    expect(texts().some((text) => text.includes('failed'))).toBe(true);
    at(2000);
    expect(texts()).toEqual(['working']);
    at(60_000);
    expect(texts()).toEqual(['working']);

    // The same id replaces the toast in place.
    act(() => void show_toast('success', 'done', { id: 'job' }));
    expect(texts()).toEqual(['done']);
    expect(document.querySelectorAll('[role="status"]')).toHaveLength(1);
  });

  it('keeps at most 20 toasts, the newest', () => {
    render(<PageToaster />);
    act(() => {
      for (let index = 0; index < 25; index++) show_toast('plain', `toast ${index}`);
    });
    const shown = texts();
    expect(shown).toHaveLength(20);
    expect(shown).toContain('toast 24');
    expect(shown).not.toContain('toast 4');
  });

  it('shows markup in a message as text', () => {
    render(<PageToaster />);
    act(() => void show_toast('error', '<img src=x onerror="window.injected=1">'));
    expect(texts()).toEqual(['<img src=x onerror="window.injected=1">']);
    expect(document.querySelector('[role="status"] img')).toBeNull();
  });
});
