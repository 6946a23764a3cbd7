// The question before unsaved work goes away: save, don't save, or stay. The button texts name what
// happens next (back home, open another project, quit).
import { useCallback, useRef, useState } from 'react';
import { useTranslation } from 'react-i18next';
import { Modal } from '../../components/modal';
import { ConfirmActions } from '../../components/confirm_actions';
import type { LeaveChoice } from '../../core/project_open/leave_check';


export type LeaveContext = 'back' | 'open' | 'close';

const k_labels: Record<LeaveContext, { save: string; discard: string }> = {
  back: { save: 'common:unsavedChangesDialog.saveAndGoBack', discard: 'common:unsavedChangesDialog.donTSaveGoBack' },
  open: { save: 'common:unsavedChangesDialog.saveThenOpen', discard: 'common:unsavedChangesDialog.donTSaveOpen' },
  close: { save: 'common:unsavedChangesDialog.saveAndQuit', discard: 'common:unsavedChangesDialog.donTSaveQuit' },
};

/** The dialog to render and the question that shows it; Escape or a press outside answers "cancel". */
export function useUnsavedChangesQuestion() {
  const { t } = useTranslation();
  
  const [asked, setAsked] = useState<LeaveContext | null>(null);
  const answer = useRef<(choice: LeaveChoice) => void>(() => {});

  const ask = useCallback(
    (context: LeaveContext) =>
      new Promise<LeaveChoice>((resolve) => {
        answer.current('cancel');
        answer.current = (choice) => {
          answer.current = () => {};
          setAsked(null);
          resolve(choice);
        };
        setAsked(context);
      }),
    [],
  );

  const dialog = asked && (
    <Modal label={t('app.leave.title')} onClose={() => answer.current('cancel')} role="unsaved-changes-dialog">
      <h2>{t('app.leave.title')}</h2>
      <p className="dialog-message">{t('app.leave.message')}</p>
      <ConfirmActions
        tone="normal"
        cancelLabel={t('common.actions.cancel')}
        confirmLabel={t(k_labels[asked].save)}
        onCancel={() => answer.current('cancel')}
        onConfirm={() => answer.current('save')}
      >
        <button type="button" className="button" onClick={() => answer.current('discard')}>
          {t(k_labels[asked].discard)}
        </button>
      </ConfirmActions>
    </Modal>
  );

  return { dialog, ask };
}
