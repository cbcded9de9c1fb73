import { useEffect, useMemo } from 'react';
import type { HistoryEntry } from '../dashboard_data';
import { searchable, type SearchableEntry } from './history_list';

// The lower-cased texts a search compares, made once per list: after the view's first paint,
// so that they do not hold it up, or by the first search if that comes sooner.
export function useSearchTexts(history: HistoryEntry[]): () => SearchableEntry[] {
  const lowered = useMemo(() => {
    let made: SearchableEntry[] | null = null;
    return () => (made ??= searchable(history));
  }, [history]);
  useEffect(() => {
    let timer: ReturnType<typeof setTimeout> | undefined;
    const frame = requestAnimationFrame(() => {
      timer = setTimeout(lowered, 0);
    });
    return () => {
      cancelAnimationFrame(frame);
      clearTimeout(timer);
    };
  }, [lowered]);
  return lowered;
}
