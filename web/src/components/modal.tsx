// A modal frame on its own layer of the page body: focus on the field that asks for it (`autoFocus`), else
// on its first button, when opened, and back to where it was when closed; Escape (when no layer opened later is open) and a press on the backdrop close it.
import { useEffect, useRef, useState, type ReactNode } from 'react';
import { createPortal } from 'react-dom';
import { useEscapeLayer } from './escape_layers';

export function Modal({
  label,
  onClose,
  onEscape,
  closable = true,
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
  className?: string;
  role?: string;
  children: ReactNode;
}) {
  const box = useRef<HTMLDivElement>(null);
  const latest = useRef({ onClose, onEscape, closable });
  latest.current = { onClose, onEscape, closable };

  useEscapeLayer(() => {
    if (latest.current.closable) (latest.current.onEscape ?? latest.current.onClose)();
  });
  // Read while rendering: once the frame is in the page, a field of it may already hold the focus.
  const [previous] = useState(() => document.activeElement as HTMLElement | null);
  useEffect(() => {
    if (!box.current?.contains(document.activeElement)) box.current?.querySelector<HTMLElement>('button')?.focus();
    return () => previous?.focus?.();
  }, []);

  return createPortal(
    <div
      className="dialog-backdrop"
      onMouseDown={(event) => {
        if (event.target === event.currentTarget && latest.current.closable) onClose();
      }}
    >
      <div ref={box} className={`dialog ${className}`} role="dialog" aria-modal="true" aria-label={label} data-zarn-role={role}>
        {children}
      </div>
    </div>,
    document.body,
  );
}
