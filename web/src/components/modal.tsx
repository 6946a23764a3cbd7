// A modal frame on its own layer of the page body, with the keyboard rule of every dialog
// (`useDialogFocus`): Escape (when no layer opened later is open) and a press on the backdrop close it.
import type { ReactNode } from 'react';
import { createPortal } from 'react-dom';
import { DialogFrame } from './dialog_frame';

export function Modal({
  label,
  onClose,
  onEscape,
  closable = true,
  backdropCloses = true,
  className = '',
  role,
  children,
}: {
  label: string;
  onClose: () => void;
  /** What Escape does when it is not closing (a sub-view going back). */
  onEscape?: () => void;
  /** False while the dialog must stay (a save runs): Escape and the backdrop then do nothing. */
  closable?: boolean;
  /** False where a stray press beside the dialog must not cancel what it shows. */
  backdropCloses?: boolean;
  className?: string;
  role?: string;
  children: ReactNode;
}) {
  return createPortal(
    <div
      className="dialog-backdrop"
      onMouseDown={(event) => {
        if (event.target === event.currentTarget && closable && backdropCloses) onClose();
      }}
    >
      <DialogFrame
        cancel={closable ? (onEscape ?? onClose) : null}
        className={`dialog ${className}`}
        role="dialog"
        aria-modal="true"
        aria-label={label}
        data-zarn-role={role}
      >
        {children}
      </DialogFrame>
    </div>,
    document.body,
  );
}
