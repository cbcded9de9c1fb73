import { cleanup, fireEvent, render, screen } from '@testing-library/react';
import { LazyMotion, domAnimation } from 'motion/react';
import type { ReactElement } from 'react';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { GuidedTour, TOUR_CARDS } from './GuidedTour';
import { WAIT_MS } from '../../test/settle';

async function card_title(title: string) {
  await screen.findByText(title);
}

afterEach(cleanup);

// As the page runs it: motion's light components with the DOM animation features.
function render_tour(tour: ReactElement) {
  return render(
    <LazyMotion features={domAnimation} strict>
      {tour}
    </LazyMotion>,
  );
}

describe('GuidedTour', () => {
  it('walks through the three cards and is dismissed once by the last button', async () => {
    const on_dismiss = vi.fn();
    render_tour(<GuidedTour onDismiss={on_dismiss} />);
    expect(TOUR_CARDS.map((card) => card.badge)).toEqual([
      'Step 1 of 3 • System Integration',
      'Step 2 of 3 • Productivity Insights',
      'Step 3 of 3 • Smart Intent',
    ]);
    // The Linux wording of the first card.
    expect(TOUR_CARDS[0].text).toMatch(/your shortcut works in any app across your desktop\.$/);

    for (const [index, card] of TOUR_CARDS.entries()) {
      await card_title(card.title);
      expect(screen.getByText(card.text)).toBeTruthy();
      expect(screen.getByText(card.badge)).toBeTruthy();
      if (index < TOUR_CARDS.length - 1) fireEvent.click(screen.getByText('Next'));
    }
    expect(screen.queryByText('Next')).toBeNull();
    fireEvent.click(screen.getByText("Got it, Let's Morin!"));
    fireEvent.click(screen.getByText("Got it, Let's Morin!"));
    expect(on_dismiss).toHaveBeenCalledTimes(1);
  });

  it.each([
    ['Skip Tour', () => fireEvent.click(screen.getByText('Skip Tour'))],
    ['a click outside the card', () => fireEvent.click(screen.getByTestId('guided-tour'))],
  ])('is dismissed on its second card by %s', async (_what, dismiss) => {
    const on_dismiss = vi.fn();
    render_tour(<GuidedTour onDismiss={on_dismiss} />);
    fireEvent.click(screen.getByText('Next'));
    await card_title(TOUR_CARDS[1].title);
    dismiss();
    expect(on_dismiss).toHaveBeenCalledTimes(1);
  });

  it('ignores clicks on the card itself', async () => {
    const on_dismiss = vi.fn();
    render_tour(<GuidedTour onDismiss={on_dismiss} />);
    fireEvent.click(screen.getByTestId('tour-card'));
    fireEvent.click(screen.getByText(TOUR_CARDS[0].text));
    expect(on_dismiss).not.toHaveBeenCalled();
    expect(screen.getByText(TOUR_CARDS[0].title)).toBeTruthy();
  });

  it('logs a failing save instead of throwing', async () => {
    const error = vi.spyOn(console, 'error').mockImplementation(() => {});
    render_tour(<GuidedTour onDismiss={() => Promise.reject('disk full')} />);
    fireEvent.click(screen.getByText('Skip Tour'));
    await vi.waitFor(() => expect(error).toHaveBeenCalledWith('Failed to save the tour:', 'disk full'), { timeout: WAIT_MS });
  });
});
