import { useCallback, useEffect, useRef, useState } from 'react';
import { invoke_command } from '../../platform/bridge';
import { copy_text_to_clipboard } from '../../platform/clipboard';
import { show_toast } from '../../platform/toast';
import type { HistoryEntry } from '../dashboard_data';
import { flip_undo, with_entry_restored, without_entry } from './history_changes';

export const COPY_MARK_MS = 2000;

type SetHistory = (update: HistoryEntry[] | ((history: HistoryEntry[]) => HistoryEntry[])) => void;

export interface HistoryActions {
  // The timestamp of the entry copied within the last two seconds.
  copiedId: number | null;
  handleCopy: (text: string, timestamp: number) => Promise<void>;
  onToggleUndo: (timestamp: number) => Promise<void>;
  onDelete: (id: number) => Promise<void>;
}

// Copy, undo and delete on the dashboard's list: each changes the list at once and repairs
// it from the database when the backend refuses.
export function useHistoryActions(history: HistoryEntry[], setHistory: SetHistory): HistoryActions {
  const [copiedId, setCopiedId] = useState<number | null>(null);
  const latest = useRef(history);
  latest.current = history;
  const timers = useRef(new Set<ReturnType<typeof setTimeout>>());

  useEffect(() => {
    const pending = timers.current;
    return () => {
      for (const timer of pending) clearTimeout(timer);
      pending.clear();
    };
  }, []);

  const handleCopy = useCallback(async (text: string, timestamp: number) => {
    try {
      await copy_text_to_clipboard(text);
    } catch {
      show_toast('error', 'Failed to copy');
      return;
    }
    setCopiedId(timestamp);
    // Each copy clears the mark when its own two seconds are up.
    const timer = setTimeout(() => {
      timers.current.delete(timer);
      setCopiedId(null);
    }, COPY_MARK_MS);
    timers.current.add(timer);
    show_toast('success', 'Copied to clipboard');
  }, []);

  const reload = useCallback(async () => {
    const list = await invoke_command<HistoryEntry[]>('get_history');
    setHistory(list);
  }, [setHistory]);

  const onToggleUndo = useCallback(
    async (timestamp: number) => {
      setHistory((list) => flip_undo(list, timestamp));
      try {
        await invoke_command('toggle_history_undo', { timestamp });
      } catch (error) {
        console.error('Failed to toggle undo:', error);
        await reload().catch((reload_error) => console.error('Failed to reload history:', reload_error));
      }
    },
    [setHistory, reload],
  );

  const onDelete = useCallback(
    async (id: number) => {
      const removed = latest.current.find((entry) => entry.id === id);
      setHistory((list) => without_entry(list, id));
      try {
        await invoke_command('delete_history_entry', { id });
      } catch (error) {
        console.error('Failed to delete history entry:', error);
        show_toast('error', 'Could not delete this dictation.');
        try {
          await reload();
        } catch (reload_error) {
          console.error('Failed to reload history:', reload_error);
          if (removed) setHistory((list) => with_entry_restored(list, removed));
        }
      }
    },
    [setHistory, reload],
  );

  return { copiedId, handleCopy, onToggleUndo, onDelete };
}
