// What the panel's feed says about a task's checks: one record per candidate compile, one per behaviour
// check with its assertions, and the verdict under the model's summary. Texts are redacted by the caller.
import type { BehaviorResult } from '../behavior/simulation';
import { agent_phrase, agent_record, k_agent_lines, k_agent_terms } from './agent_texts';

export interface ValidationRecord {
  attempt: number;
  scope: 'project' | 'library';
  ok: boolean;
  elapsedMs: number;
  diagnostics: { message: string; blockType?: string; label?: string }[];
  log: string;
}

const k_log_tail = 3_000;

const seconds = (ms: number) => (ms / 1000).toFixed(1);

export function validation_text(record: ValidationRecord): string {
  const lines = [
    agent_record('validation', {
      scope: record.scope === 'library' ? k_agent_terms.library : k_agent_terms.project,
      attempt: record.attempt,
      result: record.ok ? k_agent_terms.compiled : k_agent_terms.didNotCompile,
      seconds: seconds(record.elapsedMs),
    }),
    ...record.diagnostics.map((issue) => {
      const block = issue.label ?? issue.blockType;
      return block ? agent_record('validationIssue', { messageRaw: issue.message, blockRaw: block }) : issue.message;
    }),
    ...(record.ok || record.diagnostics.length > 0 ? [] : [record.log.slice(-k_log_tail)]),
    k_agent_lines.validationScope,
  ];
  return lines.filter((line) => line !== '').join('\n');
}

const k_status = { passed: k_agent_terms.scenarioPassed, failed: k_agent_terms.failed, unsupported: k_agent_terms.toBeVerified };

/** What a check saw on one line of its record: what spans lines (a board's output) is written quoted. */
const one_line = (text: string) => (/[\r\n]/.test(text) ? JSON.stringify(text) : text);

export function behavior_text(result: BehaviorResult): string {
  return [
    `${agent_record('behavior', { status: k_status[result.status], engineRaw: result.engine, seconds: seconds(result.elapsedMs) })}${result.reason ? `\n${result.reason}` : ''}`,
    ...result.checks.map((check) =>
      agent_record('behaviorCheck', { check: check.ok ? k_agent_terms.passedStatus : k_agent_terms.failedStatus, idRaw: check.id, expected: check.expected, actualAny: one_line(check.actual) }),
    ),
    k_agent_lines.behaviorScope,
  ].join('\n');
}

/** The end of a task whose candidate compiled: the model's summary, then the verdict on it in one line. */
export function finish_text(summary: string, finish: { pendingReason?: string | null; autoApply: boolean; behavior: BehaviorResult | null }): string {
  const { pendingReason, behavior } = finish;
  const status = pendingReason ? agent_phrase('partial', { reasonRaw: pendingReason }) : agent_phrase(finish.autoApply ? 'applying' : 'notApplied');
  const checked =
    behavior === null ? agent_phrase('unverified') : behavior.status === 'passed' ? agent_phrase('simulated') : agent_phrase('behaviorUnverified', { reasonAny: behavior.reason ?? '' });
  return `${summary}\n${agent_record('proposalCompiled', { status, checked })}`;
}
