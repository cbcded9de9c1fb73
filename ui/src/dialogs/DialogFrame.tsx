import { useContext, type ReactNode } from 'react';
import { createPortal } from 'react-dom';
import { DialogSurface } from './dialog_surface';
import './dialog_frame.css';

interface Props {
  role?: 'dialog' | 'alertdialog';
  titleId: string;
  descriptionId?: string;
  className: string;
  // A click on the backdrop beside the card; none where the user has to choose.
  onBackdrop?: () => void;
  children: ReactNode;
}

// The frame of the topmost dialogs: a dimmed, blurred backdrop over the whole page and a
// rounded card, attached to the document body above every other layer.
export function DialogFrame({ role = 'dialog', titleId, descriptionId, className, onBackdrop, children }: Props) {
  const surface = useContext(DialogSurface);
  return createPortal(
    <div className={surface ? `modal-backdrop dialog-layer ${surface}` : 'modal-backdrop dialog-layer'} onClick={onBackdrop}>
      <div
        className={`dialog-card ${className}`}
        role={role}
        aria-modal="true"
        aria-labelledby={titleId}
        aria-describedby={descriptionId}
        onClick={(event) => event.stopPropagation()}
      >
        {children}
      </div>
    </div>,
    document.body,
  );
}
