// What the panel's feed says about a task's checks: one record per candidate compile, one per behaviour
// check with its assertions, and the verdict under the model's summary. Texts are redacted by the caller.
import type { BehaviorResult } from '../behavior/simulation';
import { k_agent_lines } from './agent_texts';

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
    `验证记录：${record.scope === 'library' ? '库' : '工程'} 第 ${record.attempt} 次 ${record.ok ? '编译通过' : '编译未通过'} · ${seconds(record.elapsedMs)} 秒`,
    ...record.diagnostics.map((issue) => `${issue.message}${issue.label ?? issue.blockType ? `（积木：${issue.label ?? issue.blockType}）` : ''}`),
    ...(record.ok || record.diagnostics.length > 0 ? [] : [record.log.slice(-k_log_tail)]),
    k_agent_lines.validationScope,
  ];
  return lines.filter((line) => line !== '').join('\n');
}

const k_status = { passed: '场景通过', failed: '未通过', unsupported: '待验证' } as const;

/** What a check saw on one line of its record: what spans lines (a board's output) is written quoted. */
const one_line = (text: string) => (/[\r\n]/.test(text) ? JSON.stringify(text) : text);

export function behavior_text(result: BehaviorResult): string {
  return [
    `行为验证记录：${k_status[result.status]} · ${result.engine} · ${seconds(result.elapsedMs)} 秒${result.reason ? `\n${result.reason}` : ''}`,
    ...result.checks.map((check) => `${check.ok ? '通过' : '失败'} ${check.id} 期望：${check.expected} 实际：${one_line(check.actual)}`),
    k_agent_lines.behaviorScope,
  ].join('\n');
}

/** The end of a task whose candidate compiled: the model's summary, then the verdict on it in one line. */
export function finish_text(summary: string, finish: { pendingReason?: string | null; autoApply: boolean; behavior: BehaviorResult | null }): string {
  const { pendingReason, behavior } = finish;
  const status = pendingReason ? `部分方案，尚未应用。待确认：${pendingReason}` : finish.autoApply ? '正在自动应用' : '尚未应用';
  const checked =
    behavior === null ? '功能行为和真机效果仍待验证。' : behavior.status === 'passed' ? '固定场景的固件指令模拟通过；其他验收项与真机仍待验证。' : `行为未验证：${behavior.reason ?? ''}；真机仍待验证。`;
  return `${summary}\n候选方案本地编译通过，${status}；${checked}`;
}
