import type { HistoryEntry } from '../dashboard_data';

// The optimistic changes the history actions make to the dashboard's list.

// The backend flips every row of that second, so the list does too.
export function flip_undo(history: HistoryEntry[], timestamp: number): HistoryEntry[] {
  return history.map((entry) => (entry.timestamp === timestamp ? { ...entry, is_undone: !entry.is_undone } : entry));
}

export function without_entry(history: HistoryEntry[], id: number): HistoryEntry[] {
  return history.filter((entry) => entry.id !== id);
}

// Puts a removed entry back in its place: newest first, equal seconds highest id first.
// A list that already holds its id is left as it is.
export function with_entry_restored(history: HistoryEntry[], entry: HistoryEntry): HistoryEntry[] {
  if (history.some((other) => other.id === entry.id)) return history;
  return [...history, entry].sort((a, b) => b.timestamp - a.timestamp || b.id - a.id);
}
