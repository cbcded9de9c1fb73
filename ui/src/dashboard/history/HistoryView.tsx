import { Calendar, Search, X } from 'lucide-react';
import { m } from 'motion/react';
import { useCallback, useMemo, useState } from 'react';
import { ConfirmDialog } from '../ConfirmDialog';
import type { HistoryEntry } from '../dashboard_data';
import { counted } from './entry_text';
import { HistoryCard } from './HistoryCard';
import { filter_history, group_by_day, searchable, type SearchableEntry } from './history_list';
import { HistoryRows, rows_of, type HistoryRow } from './HistoryRows';
import './history.css';

export interface HistoryViewProps {
  history: HistoryEntry[];
  copiedId: number | null;
  handleCopy: (text: string, timestamp: number) => void;
  onToggleUndo: (timestamp: number) => void;
  onDelete: (id: number) => void;
}

const ENTER = { initial: { opacity: 0, y: 8 }, animate: { opacity: 1, y: 0 }, transition: { duration: 0.25 } };

export function HistoryView({ history, copiedId, handleCopy, onToggleUndo, onDelete }: HistoryViewProps) {
  const [query, setQuery] = useState('');
  const [pendingDelete, setPendingDelete] = useState<number | null>(null);

  // The lower-cased texts a search compares, made once per list by its first search, so that
  // they do not hold up the view's first render.
  const lowered = useMemo(() => {
    let made: SearchableEntry[] | null = null;
    return () => (made ??= searchable(history));
  }, [history]);
  const filtered = useMemo(() => filter_history(history, query, lowered), [history, query, lowered]);
  // Today's and yesterday's titles are taken when the filtered list changes.
  const rows = useMemo(() => rows_of(group_by_day(filtered)), [filtered]);

  const ask_delete = useCallback((id: number) => setPendingDelete(id), []);
  const render_row = (row: HistoryRow) =>
    row.kind === 'day' ? (
      <div className="history-day">
        <span className="history-day-title">{row.group.title}</span>
        <span className="history-day-count">{row.group.items.length}</span>
      </div>
    ) : (
      <HistoryCard
        entry={row.entry}
        copied={copiedId === row.entry.timestamp}
        onCopy={handleCopy}
        onToggleUndo={onToggleUndo}
        onAskDelete={ask_delete}
      />
    );

  const searching = query !== '';
  return (
    <m.div className="history-view" data-testid="view-history" {...ENTER}>
      <div className="history-search-row">
        <label className="history-search">
          <Search size={15} aria-hidden="true" />
          <input
            type="text"
            value={query}
            placeholder="Search all transcripts and dictations..."
            onChange={(event) => setQuery(event.target.value)}
          />
          {searching && (
            <button type="button" className="history-search-clear" title="Clear search" onClick={() => setQuery('')}>
              <X size={14} aria-hidden="true" />
            </button>
          )}
        </label>
        <span className="history-count">{counted(filtered.length, 'dictation')}</span>
      </div>

      {filtered.length > 0 ? (
        <HistoryRows rows={rows} render={render_row} />
      ) : (
        <div className="history-empty">
          <div className="history-empty-icon">
            <Calendar size={22} aria-hidden="true" />
          </div>
          <h3>{searching ? 'No matching dictations found' : 'Your history is empty'}</h3>
          <p>
            {searching
              ? `No transcripts matched "${query}". Try a different keyword.`
              : 'Hold Win + Alt anywhere on your desktop to dictate. Your text and timestamps will appear here automatically.'}
          </p>
          {searching && (
            <button type="button" className="history-empty-clear" onClick={() => setQuery('')}>
              Clear Search
            </button>
          )}
        </div>
      )}

      <ConfirmDialog
        open={pendingDelete !== null}
        title="Delete this dictation?"
        message="It will be permanently removed from your history. Your statistics won't change."
        confirmLabel="Delete"
        destructive
        onConfirm={() => {
          if (pendingDelete !== null) onDelete(pendingDelete);
          setPendingDelete(null);
        }}
        onCancel={() => setPendingDelete(null)}
      />
    </m.div>
  );
}
