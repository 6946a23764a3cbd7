// Whether the project may go away (back, another project, window close) and what leaving takes.

export interface LeaveState {
  recovery_active: boolean;
  build_running: boolean;
  unsaved: boolean;
}

export type LeaveDecision = 'refuse_recovery' | 'refuse_busy' | 'leave' | 'ask';

export function leave_decision(state: LeaveState): LeaveDecision {
  if (state.recovery_active) return 'refuse_recovery';
  if (state.build_running) return 'refuse_busy';
  return state.unsaved ? 'ask' : 'leave';
}

export type LeaveChoice = 'save' | 'discard' | 'cancel';

export interface LeaveActions {
  /** Tells the user why leaving is refused now. */
  refuse(reason: 'recovery' | 'busy'): void | Promise<void>;
  ask(): Promise<LeaveChoice>;
  /** Saves the work; false when it could not be saved. */
  save(): Promise<boolean>;
  /** Keeps a copy of the work about to be dropped; false when it could not be kept, which cancels leaving. */
  keep_discarded(): Promise<boolean>;
}

/** Runs the leave check; true when the project may go away. A failed save keeps it. */
export async function run_leave_check(state: LeaveState, actions: LeaveActions): Promise<boolean> {
  const decision = leave_decision(state);
  if (decision === 'refuse_recovery' || decision === 'refuse_busy') {
    await actions.refuse(decision === 'refuse_recovery' ? 'recovery' : 'busy');
    return false;
  }
  if (decision === 'leave') return true;
  const choice = await actions.ask();
  if (choice === 'cancel') return false;
  return choice === 'discard' ? actions.keep_discarded() : actions.save();
}
