import type { HistoryEntry } from '../dashboard_data';

// What a card shows, copies and counts: the spoken text while the rewrite is undone.
export function shown_text(entry: HistoryEntry): string {
  return entry.is_undone && entry.raw_text ? entry.raw_text : entry.text;
}

// Only a rewrite with its spoken text kept can be switched.
export function can_undo(entry: HistoryEntry): boolean {
  return entry.is_ai_edited && !!entry.raw_text;
}

export function word_count(text: string): number {
  return text.trim().split(/\s+/).filter(Boolean).length;
}

export function counted(count: number, noun: string): string {
  return `${count} ${noun}${count === 1 ? '' : 's'}`;
}
