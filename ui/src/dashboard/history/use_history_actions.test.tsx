import { act, renderHook } from '@testing-library/react';
import { useState } from 'react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { HistoryEntry } from '../dashboard_data';
import { COPY_MARK_MS, useHistoryActions } from './use_history_actions';

const invoke = vi.hoisted(() => vi.fn());
const copy = vi.hoisted(() => vi.fn());
const toast = vi.hoisted(() => vi.fn());
vi.mock('../../platform/bridge', () => ({ invoke_command: invoke }));
vi.mock('../../platform/clipboard', () => ({ copy_text_to_clipboard: copy }));
vi.mock('../../platform/toast', () => ({ show_toast: toast }));

function entry(id: number, timestamp: number, is_undone = false): HistoryEntry {
  return { id, timestamp, text: `text ${id}`, raw_text: `raw ${id}`, is_ai_edited: true, is_undone };
}

const LIST = [entry(4, 300), entry(3, 200), entry(2, 200), entry(1, 100)];

// The hook over a list held the way the dashboard holds it.
function render_actions(initial: HistoryEntry[] = LIST) {
  return renderHook(() => {
    const [history, setHistory] = useState(initial);
    return { history, ...useHistoryActions(history, setHistory) };
  });
}

// Answers each command by name; a function answer can fail by throwing.
function backend(answers: Record<string, () => unknown>) {
  invoke.mockImplementation(async (name: string) => {
    const answer = answers[name];
    if (!answer) throw `Command ${name} not found`;
    return answer();
  });
}

let logged: ReturnType<typeof vi.spyOn>;
beforeEach(() => {
  logged = vi.spyOn(console, 'error').mockImplementation(() => {});
});
afterEach(() => {
  vi.useRealTimers();
  invoke.mockReset();
  copy.mockReset();
  toast.mockReset();
});

describe('the copy action', () => {
  it('marks the timestamp for two seconds per copy and says so', async () => {
    vi.useFakeTimers();
    copy.mockResolvedValue(undefined);
    const { result } = render_actions();
    await act(() => result.current.handleCopy('first', 200));
    expect(copy).toHaveBeenCalledWith('first');
    expect(result.current.copiedId).toBe(200);
    expect(toast).toHaveBeenCalledWith('success', 'Copied to clipboard');

    // A second copy within the two seconds loses its mark when the first timer ends.
    act(() => vi.advanceTimersByTime(1500));
    await act(() => result.current.handleCopy('second', 300));
    expect(result.current.copiedId).toBe(300);
    act(() => vi.advanceTimersByTime(COPY_MARK_MS - 1500));
    expect(result.current.copiedId).toBeNull();
  });

  it('reports a refused clipboard and leaves the mark alone', async () => {
    copy.mockRejectedValue(new Error('denied'));
    const { result } = render_actions();
    await act(() => result.current.handleCopy('text', 200));
    expect(result.current.copiedId).toBeNull();
    expect(toast).toHaveBeenCalledWith('error', 'Failed to copy');
  });
});

describe('the undo toggle', () => {
  it('flips every entry of the second at once', async () => {
    backend({ toggle_history_undo: () => entry(3, 200, true) });
    const { result } = render_actions();
    await act(() => result.current.onToggleUndo(200));
    expect(result.current.history.map((e) => e.is_undone)).toEqual([false, true, true, false]);
    expect(invoke).toHaveBeenCalledWith('toggle_history_undo', { timestamp: 200 });
  });

  it('puts the database list in place when the backend refuses', async () => {
    const stored = [entry(9, 900)];
    backend({
      toggle_history_undo: () => {
        throw 'Query returned no rows';
      },
      get_history: () => stored,
    });
    const { result } = render_actions();
    await act(() => result.current.onToggleUndo(200));
    expect(result.current.history).toEqual(stored);
    expect(logged).toHaveBeenCalledWith('Failed to toggle undo:', 'Query returned no rows');
  });
});

describe('the delete action', () => {
  it('removes the entry at once and leaves the rest to the update event', async () => {
    backend({ delete_history_entry: () => null });
    const { result } = render_actions();
    await act(() => result.current.onDelete(3));
    expect(result.current.history.map((e) => e.id)).toEqual([4, 2, 1]);
    expect(invoke).toHaveBeenCalledWith('delete_history_entry', { id: 3 });
    expect(toast).not.toHaveBeenCalled();
  });

  it('reloads the list after a refused delete', async () => {
    backend({
      delete_history_entry: () => {
        throw 'database is locked';
      },
      get_history: () => LIST,
    });
    const { result } = render_actions();
    await act(() => result.current.onDelete(3));
    expect(result.current.history).toEqual(LIST);
    expect(toast).toHaveBeenCalledWith('error', 'Could not delete this dictation.');
    expect(logged).toHaveBeenCalledWith('Failed to delete history entry:', 'database is locked');
  });

  it.each([
    ['between its neighbours of the same second', 3, [4, 3, 2, 1]],
    ['at the top', 4, [4, 3, 2, 1]],
    ['at the bottom', 1, [4, 3, 2, 1]],
  ])('puts the entry back %s when the reload fails too', async (_case, id, order) => {
    backend({
      delete_history_entry: () => {
        throw 'database is locked';
      },
      get_history: () => {
        throw 'disk I/O error';
      },
    });
    const { result } = render_actions();
    await act(() => result.current.onDelete(id));
    expect(result.current.history.map((e) => e.id)).toEqual(order);
    expect(logged).toHaveBeenCalledWith('Failed to reload history:', 'disk I/O error');
  });
});
