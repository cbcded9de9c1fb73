import { ArrowRight, Check, Sparkles } from 'lucide-react';
import { AnimatePresence, m } from 'motion/react';
import { useRef, useState, type CSSProperties } from 'react';
import './update.css';

export interface TourCard {
  title: string;
  text: string;
  badge: string;
  position: CSSProperties;
}

export const TOUR_CARDS: readonly TourCard[] = [
  {
    title: 'Runs Silently in Background',
    text: 'Velmorin lives in your system tray. You can close or minimize this dashboard window anytime — your shortcut works in any app across your desktop.',
    badge: 'Step 1 of 3 • System Integration',
    position: { bottom: 80, left: 260 },
  },
  {
    title: 'Speech Metrics & Live History',
    text: 'Dictate your first sentence anywhere to see your real-time Words Per Minute (WPM), total word count, and daily streak track here in real time.',
    badge: 'Step 2 of 3 • Productivity Insights',
    position: { top: 140, left: 320 },
  },
  {
    title: 'Smart Auto-Style Formatting',
    text: 'Velmorin detects whether you are in Slack, Gmail, or Notion and automatically formats bullet points, numbered lists, emails, or code syntax with zero manual switching.',
    badge: 'Step 3 of 3 • Smart Intent',
    position: { top: 180, right: 80 },
  },
];

const EASE_OUT_EXPO = [0.16, 1, 0.3, 1] as const;

export interface GuidedTourProps {
  // Records the tour as completed; called once, however the tour ends.
  onDismiss: () => void | Promise<void>;
}

// Three cards over a dimmed window; "Skip Tour" or a click outside the card ends it early.
export function GuidedTour({ onDismiss }: GuidedTourProps) {
  const [index, setIndex] = useState(0);
  const dismissed = useRef(false);
  const card = TOUR_CARDS[index];
  const last = index === TOUR_CARDS.length - 1;

  const dismiss = () => {
    if (dismissed.current) return;
    dismissed.current = true;
    Promise.resolve(onDismiss()).catch((error) => console.error('Failed to save the tour:', error));
  };

  return (
    <div className="tour-layer" data-testid="guided-tour" onClick={dismiss}>
      <AnimatePresence mode="wait">
        <m.div
          key={index}
          className="tour-card"
          data-testid="tour-card"
          style={card.position}
          onClick={(event) => event.stopPropagation()}
          initial={{ opacity: 0, scale: 0.92, y: 10 }}
          animate={{ opacity: 1, scale: 1, y: 0 }}
          exit={{ opacity: 0, y: -10 }}
          transition={{ duration: 0.22, ease: EASE_OUT_EXPO }}
        >
          <span className="tour-badge">
            <Sparkles size={12} /> {card.badge}
          </span>
          <h3 className="tour-title">{card.title}</h3>
          <p className="tour-text">{card.text}</p>
          <div className="tour-actions">
            <button type="button" className="tour-skip" onClick={dismiss}>
              Skip Tour
            </button>
            {last ? (
              <button type="button" className="tour-next" onClick={dismiss}>
                <Check size={14} /> Got it, Let's Morin!
              </button>
            ) : (
              <button type="button" className="tour-next" onClick={() => setIndex(index + 1)}>
                Next <ArrowRight size={14} />
              </button>
            )}
          </div>
        </m.div>
      </AnimatePresence>
    </div>
  );
}
