import { cleanup, fireEvent, render, screen } from '@testing-library/react';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { ConfirmDialog } from './ConfirmDialog';

afterEach(cleanup);

function Harness({ open, onCancel, onConfirm }: { open: boolean; onCancel: () => void; onConfirm: () => void }) {
  return (
    <>
      <button type="button">opener</button>
      <ConfirmDialog open={open} title="Erase?" message="It cannot be undone." confirmLabel="Erase" destructive onConfirm={onConfirm} onCancel={onCancel} />
    </>
  );
}

describe('ConfirmDialog', () => {
  it('holds the focus on its two buttons, cancels on Escape alone and gives the focus back', () => {
    const onCancel = vi.fn();
    const onConfirm = vi.fn();
    const beneath = vi.fn();
    window.addEventListener('keydown', beneath);
    const view = render(<Harness open={false} onCancel={onCancel} onConfirm={onConfirm} />);
    const opener = screen.getByRole('button', { name: 'opener' });
    opener.focus();
    view.rerender(<Harness open onCancel={onCancel} onConfirm={onConfirm} />);
    const dialog = screen.getByRole('alertdialog', { name: 'Erase?', description: 'It cannot be undone.' });
    const cancel = screen.getByRole('button', { name: 'Cancel' });
    const confirm = screen.getByRole('button', { name: 'Erase' });
    expect(document.activeElement).toBe(cancel);
    fireEvent.keyDown(window, { key: 'Tab' });
    expect(document.activeElement).toBe(confirm);
    fireEvent.keyDown(window, { key: 'Tab', shiftKey: true });
    expect(document.activeElement).toBe(cancel);
    fireEvent.click(dialog);
    expect(onCancel).not.toHaveBeenCalled();
    fireEvent.keyDown(window, { key: 'Escape' });
    expect(onCancel).toHaveBeenCalledTimes(1);
    expect(beneath).not.toHaveBeenCalled();
    view.rerender(<Harness open={false} onCancel={onCancel} onConfirm={onConfirm} />);
    expect(screen.queryByRole('alertdialog')).toBeNull();
    expect(document.activeElement).toBe(opener);
    window.removeEventListener('keydown', beneath);
  });

  it('answers from its buttons and the backdrop', () => {
    const onCancel = vi.fn();
    const onConfirm = vi.fn();
    render(<Harness open onCancel={onCancel} onConfirm={onConfirm} />);
    fireEvent.click(screen.getByRole('button', { name: 'Erase' }));
    fireEvent.click(screen.getByRole('button', { name: 'Cancel' }));
    fireEvent.click(document.querySelector('.modal-backdrop')!);
    expect(onConfirm).toHaveBeenCalledTimes(1);
    expect(onCancel).toHaveBeenCalledTimes(2);
  });
});
