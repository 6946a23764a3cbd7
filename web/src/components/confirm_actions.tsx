// The answer of every question the page asks before acting: cancel first, then the confirm button in
// the question's tone. A warning or danger question opens with the focus on cancel and any other on its
// confirm button (or its field), so Enter, Enter never runs what cannot be undone.
import { useRef, type ReactNode } from 'react';
import { k_dialog_first_focus, k_dialog_primary, useQuestionFocus } from './dialog_focus';

export type ConfirmTone = 'normal' | 'warning' | 'danger';

export function ConfirmActions({
  tone,
  cancelLabel,
  confirmLabel,
  onCancel,
  onConfirm,
  busy = false,
  confirmDisabled = false,
  confirmRole,
  cancelRole,
  children,
}: {
  tone: ConfirmTone;
  cancelLabel: string;
  confirmLabel: string;
  onCancel: () => void;
  /** None: the confirm button submits the form it stands in. */
  onConfirm?: () => void;
  /** While the answer runs both buttons wait. */
  busy?: boolean;
  confirmDisabled?: boolean;
  confirmRole?: string;
  cancelRole?: string;
  /** Further answers, between cancel and confirm. */
  children?: ReactNode;
}) {
  const own = useRef<HTMLDivElement>(null);
  useQuestionFocus(own);
  return (
    <div ref={own} className="dialog-actions" data-zarn-tone={tone}>
      <button type="button" className="button" disabled={busy} {...(tone === 'normal' ? {} : k_dialog_first_focus)} data-zarn-role={cancelRole} onClick={onCancel}>
        {cancelLabel}
      </button>
      {children}
      <button
        type={onConfirm ? 'button' : 'submit'}
        className={`button ${tone === 'danger' ? 'danger' : 'primary'}`}
        {...k_dialog_primary}
        disabled={busy || confirmDisabled}
        data-zarn-role={confirmRole}
        onClick={onConfirm}
      >
        {confirmLabel}
      </button>
    </div>
  );
}
