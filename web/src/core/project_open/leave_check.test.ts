import { describe, expect, it, vi } from 'vitest';
import { leave_decision, run_leave_check, type LeaveChoice, type LeaveState } from './leave_check';

const k_clean: LeaveState = { recovery_active: false, build_running: false, unsaved: false };

describe('leave_decision', () => {
  it.each([
    [{ ...k_clean, recovery_active: true, build_running: true, unsaved: true }, 'refuse_recovery'],
    [{ ...k_clean, build_running: true, unsaved: true }, 'refuse_busy'],
    [{ ...k_clean, build_running: true }, 'refuse_busy'],
    [{ ...k_clean, unsaved: true }, 'ask'],
    [k_clean, 'leave'],
  ] as const)('%o gives %s', (state, decision) => {
    expect(leave_decision(state)).toBe(decision);
  });
});

describe('run_leave_check', () => {
  function actions(choice: LeaveChoice, saved = true, kept = true) {
    return { refuse: vi.fn(), ask: vi.fn(async () => choice), save: vi.fn(async () => saved), keep_discarded: vi.fn(async () => kept) };
  }

  it('refuses during a build without asking and says why', async () => {
    const busy = actions('discard');
    expect(await run_leave_check({ ...k_clean, build_running: true, unsaved: true }, busy)).toBe(false);
    expect(busy.refuse).toHaveBeenCalledWith('busy');
    expect(busy.ask).not.toHaveBeenCalled();
  });

  it.each([
    ['save', true, true, 1],
    ['save', false, false, 1],
    ['discard', true, true, 0],
    ['discard', false, false, 0],
    ['cancel', true, false, 0],
  ] as const)('choosing %s (save or copy works: %s) leaves: %s', async (choice, works, leaves, saves) => {
    const user = actions(choice, works, works);
    expect(await run_leave_check({ ...k_clean, unsaved: true }, user)).toBe(leaves);
    expect(user.save).toHaveBeenCalledTimes(saves);
  });

  it('leaves at once without unsaved work', async () => {
    const user = actions('cancel');
    expect(await run_leave_check(k_clean, user)).toBe(true);
    expect(user.ask).not.toHaveBeenCalled();
  });
});
