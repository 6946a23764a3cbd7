import { agent_record, k_agent_lines, k_agent_terms } from './agent_texts';
// Applying a verified proposal to the user's project: the checkpoint comes first, a proposal compiled
// with the project's source files needs those files unchanged, and only then is the workspace replaced.
// The feed's record says who applied it and what changed.

export const k_checkpoint_reason = 'AI 修改前';
export const k_sources_changed = k_agent_lines.sourcesChanged;
const k_max_change_chars = 2_400;

export interface ProposalCounts {
  added: number;
  changed: number;
  removed: number;
  changes: { kind: 'added' | 'removed' | 'changed'; before: string; after: string }[];
}

export interface ApplySteps<T> {
  /** Stores the "AI 修改前" checkpoint; throws when it cannot be stored. */
  checkpoint(reason: string): Promise<unknown>;
  /** The member identity the candidate compiled with, when it compiled with the project's sources. */
  verifiedMembers: string | null;
  sourceIdentity(): Promise<string>;
  /** Replaces the workspace as one undoable step. */
  replace(): T;
}

/** Runs the apply steps in order; nothing is replaced when one before it fails. */
export async function apply_in_order<T>(steps: ApplySteps<T>): Promise<T> {
  await steps.checkpoint(k_checkpoint_reason);
  if (steps.verifiedMembers !== null && (await steps.sourceIdentity()) !== steps.verifiedMembers) throw new Error(k_sources_changed);
  return steps.replace();
}

/** The feed's record of an applied proposal. */
export function apply_record(proposal: ProposalCounts, automatic: boolean): string {
  const lines = proposal.changes.map((change) => `${change.kind === 'added' ? '+ ' : change.kind === 'removed' ? '− ' : '~ '}${change.kind === 'removed' ? change.before : change.after}`);
  let listed = '';
  for (const line of lines) {
    if (listed.length + line.length + 1 > k_max_change_chars) break;
    listed += `${line}\n`;
  }
  const who = automatic ? k_agent_terms.theAiApplied : k_agent_terms.theUserConfirmedAndApplied;
  return `${agent_record('apply', { who, added: proposal.added, changed: proposal.changed, removed: proposal.removed })}\n${listed}${k_agent_lines.applyEnd}`;
}

/** The feed's record of the ordinary compile that "应用并编译" runs after the apply. */
export function compile_record(ok: boolean): string {
  return ok ? k_agent_lines.compiled : k_agent_lines.compileFailed;
}

const k_continue = /^(?:继续(?:吧|做|完成)?|你自己做(?:不就好了)?|continue|go ahead)[。！!.\s]*$/i;

/** A prompt that only asks to go on means the last earlier real request. */
export function effective_prompt(prompt: string, earlier: readonly string[]): { prompt: string; continued: boolean } {
  if (!k_continue.test(prompt.trim())) return { prompt, continued: false };
  const real = [...earlier].reverse().find((text) => !k_continue.test(text.trim()));
  return { prompt: real ?? prompt, continued: true };
}
