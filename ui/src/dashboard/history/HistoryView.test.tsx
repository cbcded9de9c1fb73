import { act, cleanup, fireEvent, render, screen, within } from '@testing-library/react';
import { afterEach, describe, expect, it, vi } from 'vitest';
import type { HistoryEntry } from '../dashboard_data';
import { HistoryView, type HistoryViewProps } from './HistoryView';

afterEach(cleanup);

const NOW = Date.now() / 1000;
function entry(id: number, text: string, change: Partial<HistoryEntry> = {}): HistoryEntry {
  return { id, timestamp: Math.floor(NOW) - id, text, raw_text: null, is_ai_edited: false, is_undone: false, ...change };
}

function show(history: HistoryEntry[], props: Partial<HistoryViewProps> = {}) {
  const actions = { handleCopy: vi.fn(), onToggleUndo: vi.fn(), onDelete: vi.fn() };
  const view = render(<HistoryView history={history} copiedId={null} {...actions} {...props} />);
  return { ...actions, view };
}

const search = () => screen.getByPlaceholderText('Search all transcripts and dictations...');
const cards = () => screen.queryAllByTestId('history-card');

describe('the history view', () => {
  it('counts, searches and offers to clear a search without hits', () => {
    show([entry(1, 'one'), entry(2, 'Hello there friend'), entry(3, 'bye', { raw_text: 'uh hello', is_ai_edited: true })]);
    expect(screen.getByText('3 dictations')).toBeTruthy();
    fireEvent.change(search(), { target: { value: 'HELLO' } });
    expect(cards()).toHaveLength(2);
    expect(screen.getByText('2 dictations')).toBeTruthy();

    fireEvent.change(search(), { target: { value: 'zebra' } });
    expect(screen.getByText('No matching dictations found')).toBeTruthy();
    expect(screen.getByText('No transcripts matched "zebra". Try a different keyword.')).toBeTruthy();
    fireEvent.click(screen.getByRole('button', { name: 'Clear Search' }));
    expect(cards()).toHaveLength(3);
    expect(screen.queryByTitle('Clear search')).toBeNull();
  });

  it('reads 1 dictation and 1 word for a single one-word entry, and names an empty history', () => {
    show([entry(1, 'one')]);
    expect(screen.getByText('1 dictation')).toBeTruthy();
    expect(screen.getByText('1 word')).toBeTruthy();
    cleanup();
    show([]);
    expect(screen.getByText('Your history is empty')).toBeTruthy();
    expect(screen.queryByRole('button', { name: 'Clear Search' })).toBeNull();
  });

  it('shows the spoken text of an undone entry and switches it by its timestamp', () => {
    const undone = entry(5, 'Polished text.', { raw_text: 'polished text um', is_ai_edited: true, is_undone: true });
    const { onToggleUndo, handleCopy } = show([undone, entry(6, 'plain', { is_ai_edited: true })], {
      copiedId: undone.timestamp,
    });
    const [first, second] = cards();
    expect(within(first).getByText('polished text um')).toBeTruthy();
    expect(within(first).getByText('Original Speech')).toBeTruthy();
    expect(within(first).getByText('Copied')).toBeTruthy();
    fireEvent.click(within(first).getByTitle('Restore AI polished text'));
    expect(onToggleUndo).toHaveBeenCalledWith(undone.timestamp);
    fireEvent.click(within(first).getByTitle('Copy transcription'));
    expect(handleCopy).toHaveBeenCalledWith('polished text um', undone.timestamp);
    // Rewritten without a kept spoken text: a badge but no switch.
    expect(within(second).getByText('✨ AI Refined')).toBeTruthy();
    expect(within(second).queryByTitle('Undo AI edit and view raw voice')).toBeNull();
  });

  it('deletes only after the confirmation, and returns the focus to the delete button', () => {
    const { onDelete } = show([entry(1, 'keep'), entry(2, 'drop')]);
    const remove = within(cards()[1]).getByRole('button', { name: 'Delete this dictation' });
    remove.focus();
    fireEvent.click(remove);
    act(() => void fireEvent.keyDown(document.activeElement!, { key: 'Escape' }));
    expect(onDelete).not.toHaveBeenCalled();
    expect(document.activeElement).toBe(remove);

    fireEvent.click(remove);
    const dialog = screen.getByRole('alertdialog', { name: 'Delete this dictation?' });
    fireEvent.click(within(dialog).getByRole('button', { name: 'Delete' }));
    expect(onDelete).toHaveBeenCalledWith(2);
    expect(screen.queryByRole('alertdialog')).toBeNull();
  });

  it('shows outside text as text', () => {
    const hostile = '<img src=x onerror="window.injected=1">';
    const { view } = show([entry(1, hostile, { raw_text: hostile, is_ai_edited: true })]);
    expect(screen.getByText(hostile)).toBeTruthy();
    expect(view.container.querySelector('img')).toBeNull();
  });
});
