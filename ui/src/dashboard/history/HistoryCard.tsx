import { Check, Clock, Copy, Sparkles, Trash2, Undo2 } from 'lucide-react';
import { memo } from 'react';
import type { HistoryEntry } from '../dashboard_data';
import { can_undo, counted, shown_text, word_count } from './entry_text';
import { card_time } from './history_list';

export interface HistoryCardProps {
  entry: HistoryEntry;
  copied: boolean;
  onCopy: (text: string, timestamp: number) => void;
  onToggleUndo: (timestamp: number) => void;
  onAskDelete: (id: number) => void;
}

export const HistoryCard = memo(function HistoryCard({ entry, copied, onCopy, onToggleUndo, onAskDelete }: HistoryCardProps) {
  const text = shown_text(entry);
  return (
    <article className={`history-card${entry.is_undone ? ' is-undone' : ''}`} data-testid="history-card">
      <header className="history-card-top">
        <div className="history-card-meta">
          <Clock size={13} aria-hidden="true" />
          <span className="history-card-time">{card_time(entry.timestamp)}</span>
          {entry.is_ai_edited &&
            (entry.is_undone ? (
              <span className="history-badge is-original">Original Speech</span>
            ) : (
              <span className="history-badge is-refined">✨ AI Refined</span>
            ))}
        </div>
        <div className="history-card-actions">
          {can_undo(entry) &&
            (entry.is_undone ? (
              <button
                type="button"
                className="history-action is-restore"
                title="Restore AI polished text"
                onClick={() => onToggleUndo(entry.timestamp)}
              >
                <Sparkles size={13} aria-hidden="true" /> Restore AI
              </button>
            ) : (
              <button
                type="button"
                className="history-action"
                title="Undo AI edit and view raw voice"
                onClick={() => onToggleUndo(entry.timestamp)}
              >
                <Undo2 size={13} aria-hidden="true" /> Undo AI edit
              </button>
            ))}
          <span className="history-word-count">{counted(word_count(text), 'word')}</span>
          <button
            type="button"
            className={`history-action${copied ? ' is-copied' : ''}`}
            title="Copy transcription"
            onClick={() => onCopy(text, entry.timestamp)}
          >
            {copied ? <Check size={13} aria-hidden="true" /> : <Copy size={13} aria-hidden="true" />}
            {copied ? 'Copied' : 'Copy'}
          </button>
          <button
            type="button"
            className="history-action is-delete"
            title="Delete this dictation"
            aria-label="Delete this dictation"
            onClick={() => onAskDelete(entry.id)}
          >
            <Trash2 size={13} aria-hidden="true" />
          </button>
        </div>
      </header>
      <p className="history-card-text">{text}</p>
    </article>
  );
});
