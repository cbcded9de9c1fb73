import { useEffect, useId, useRef, useState } from 'react';
import { DialogFrame } from '../dialogs/DialogFrame';

export interface ConfirmDialogProps {
  open: boolean;
  title: string;
  message: string;
  confirmLabel: string;
  cancelLabel?: string;
  destructive?: boolean;
  onConfirm: () => void;
  onCancel: () => void;
}

// A modal question with two answers. While open it holds the keyboard: Escape cancels
// (and reaches nothing beneath), Tab moves between its two buttons, and the focus goes
// back where it was when it closes.
export function ConfirmDialog({ open, title, message, confirmLabel, cancelLabel = 'Cancel', destructive = false, onConfirm, onCancel }: ConfirmDialogProps) {
  const titleId = useId();
  const messageId = useId();
  const [cancelButton, setCancelButton] = useState<HTMLButtonElement | null>(null);
  const confirmButton = useRef<HTMLButtonElement | null>(null);
  const latest_cancel = useRef(onCancel);
  latest_cancel.current = onCancel;

  useEffect(() => {
    if (!open || !cancelButton) return;
    const before = document.activeElement instanceof HTMLElement ? document.activeElement : null;
    cancelButton.focus();
    const on_key = (event: KeyboardEvent) => {
      if (event.key !== 'Escape' && event.key !== 'Tab') return;
      event.preventDefault();
      event.stopImmediatePropagation();
      if (event.key === 'Escape') latest_cancel.current();
      else if (document.activeElement === cancelButton) confirmButton.current?.focus();
      else cancelButton.focus();
    };
    window.addEventListener('keydown', on_key, true);
    return () => {
      window.removeEventListener('keydown', on_key, true);
      before?.focus();
    };
  }, [open, cancelButton]);

  if (!open) return null;
  return (
    <DialogFrame role="alertdialog" className="confirm-card" titleId={titleId} descriptionId={messageId} onBackdrop={onCancel}>
      <h2 id={titleId} className="dialog-title">
        {title}
      </h2>
      <p id={messageId} className="dialog-text">
        {message}
      </p>
      <div className="dialog-buttons">
        <button type="button" className="dialog-button-outline" ref={setCancelButton} onClick={onCancel}>
          {cancelLabel}
        </button>
        <button
          type="button"
          className={destructive ? 'dialog-button-danger' : 'dialog-button-primary'}
          ref={confirmButton}
          onClick={onConfirm}
        >
          {confirmLabel}
        </button>
      </div>
    </DialogFrame>
  );
}
