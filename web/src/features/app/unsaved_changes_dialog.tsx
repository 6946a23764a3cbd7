// The question before unsaved work goes away: save, don't save, or stay. The button texts name what
// happens next (back home, open another project, quit).
import { useCallback, useRef, useState } from 'react';
import { useTranslation } from 'react-i18next';
import { Modal } from '../../components/modal';
import { k_dialog_primary } from '../../components/dialog_focus';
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
      <div className="dialog-actions">
        <button type="button" className="button" onClick={() => answer.current('cancel')}>
          {t('common.actions.cancel')}
        </button>
        <button type="button" className="button" onClick={() => answer.current('discard')}>
          {t(k_labels[asked].discard)}
        </button>
        <button type="button" className="button primary" {...k_dialog_primary} onClick={() => answer.current('save')}>
          {t(k_labels[asked].save)}
        </button>
      </div>
    </Modal>
  );

  return { dialog, ask };
}
