// The question of the leave check, asked with the shared dialogs.
import type { DialogService } from '../../components/dialog';
import type { LeaveChoice } from '../../core/project_open/leave_check';

type Translate = (key: string) => string;

/** Save, discard or cancel through two confirms: the first offers saving, the second makes discarding explicit. */
export async function ask_leave_choice(dialogs: DialogService, t: Translate): Promise<LeaveChoice> {
  const save = await dialogs.confirm({
    type: 'warning',
    title: t('app.leave.title'),
    message: t('app.leave.message'),
    confirmLabel: t('common.actions.save'),
    cancelLabel: t('common.actions.discard'),
  });
  if (save) return 'save';
  const discard = await dialogs.confirm({
    tone: 'danger',
    title: t('app.leave.title'),
    message: t('app.leave.discardMessage'),
    confirmLabel: t('common.actions.discard'),
  });
  return discard ? 'discard' : 'cancel';
}
