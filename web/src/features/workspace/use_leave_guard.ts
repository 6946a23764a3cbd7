// What the shell asks the project page before the project goes away: unsaved work is asked about, and
// nothing leaves while a build runs or a restore loads.
import { useCallback, useEffect, type RefObject } from 'react';

import { run_leave_check } from '../../core/project_open/leave_check';
import type { ReceiverSlot } from '../../core/project_open/open_queue';
import { useUnsavedChangesQuestion } from '../app/unsaved_changes_dialog';
import type { WorkbenchHandle } from '../source/workbench';
import type { ProjectSession } from './use_project_session';
import type { WorkspaceState } from './workspace_state';

export type LeaveReason = 'back' | 'open' | 'close';

/** What the shell asks the workspace before the project goes away. */
export interface LeaveGuard {
  has_unsaved_work(): boolean;
  leave(reason: LeaveReason): Promise<boolean>;
  /** Says which project replaces this one while it loads. */
  opening(name: string | null): void;
}

export function useLeaveGuard(
  ws: WorkspaceState,
  session: ProjectSession,
  busy: { restoring: boolean; compiling: boolean },
  workbench: RefObject<WorkbenchHandle | null>,
  requests: ReceiverSlot<LeaveGuard>,
) {
  const { t, notify: show } = ws;
  const { unsaved, saving } = session;
  const { restoring, compiling } = busy;
  const leaveQuestion = useUnsavedChangesQuestion();
  const save = saving.save;
  const leave = useCallback(
    (reason: LeaveReason = 'open') =>
      run_leave_check(
        { recovery_active: restoring, build_running: compiling, unsaved: unsaved || (workbench.current?.pending() ?? false) },
        {
          refuse: (refusal) => show(t(refusal === 'busy' ? 'app.leave.busy' : 'app.leave.recovering'), 'info'),
          ask: () => leaveQuestion.ask(reason),
          save,
          keep_discarded: saving.keepDiscarded,
        },
      ),
    [unsaved, show, t, save, leaveQuestion.ask, saving.keepDiscarded, compiling, restoring],
  );

  useEffect(() => {
    const receiver: LeaveGuard = {
      has_unsaved_work: () => unsaved || (workbench.current?.pending() ?? false),
      leave,
      opening: (name) => show(t('editor:workspace.opening', { value: name ?? t('editor:workspace.zarnProject') }), 'loading'),
    };
    requests.set(receiver);
    return () => requests.clear(receiver);
  }, [requests, unsaved, leave, show, t]);

  return { leave, question: leaveQuestion.dialog };
}
