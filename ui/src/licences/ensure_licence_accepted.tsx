import { useCallback, useRef, useState, type ReactNode } from 'react';
import type { ModelCard } from '../models/model_cards';
import { get_licence_status } from './licence_status';
import { ModelLicenceDialog } from './ModelLicenceDialog';

interface Question {
  card: ModelCard;
  answer: (accepted: boolean) => void;
}

export interface LicenceGate {
  // True when the model may be downloaded, false when the user cancelled the question.
  ensureAccepted: (card: ModelCard) => Promise<boolean>;
  // The pending question's dialog, for the component to place in its own output.
  dialog: ReactNode;
}

// The licence question asked before a download, one at a time per component.
export function ensure_licence_accepted(): LicenceGate {
  const [question, setQuestion] = useState<Question | null>(null);
  const pending = useRef<Question | null>(null);

  const ensureAccepted = useCallback(async (card: ModelCard) => {
    if (!card.licence?.requiresAcceptance) return true;
    try {
      const status = await get_licence_status();
      if (status.accepted.includes(card.id)) return true;
    } catch (error) {
      console.warn('Could not read model licence status:', error);
    }
    return new Promise<boolean>((resolve) => {
      // A question never waits for ever: one it replaces counts as cancelled.
      pending.current?.answer(false);
      const next: Question = {
        card,
        answer: (accepted) => {
          if (pending.current === next) {
            pending.current = null;
            setQuestion(null);
          }
          resolve(accepted);
        },
      };
      pending.current = next;
      setQuestion(next);
    });
  }, []);

  const dialog = question ? <ModelLicenceDialog key={question.card.id} model={question.card} onDone={question.answer} /> : null;
  return { ensureAccepted, dialog };
}
