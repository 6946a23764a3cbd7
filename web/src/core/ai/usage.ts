import type { Translate } from '../../i18n/i18n';
// The usage footer of the AI panel: the last request's estimate against the context budget.

export interface AiUsage {
  estimatedTokens: number;
  contextTokens: number;
  responseTokens: number;
  compressions: number;
  requests: number;
  promptTokens: number | null;
  completionTokens: number | null;
}

/** "≈1.2k / 32k": the estimate in thousands, the budget in units of 1,024 tokens. */
export function usage_summary(usage: AiUsage): string {
  return `≈${(usage.estimatedTokens / 1000).toFixed(1)}k / ${Math.round(usage.contextTokens / 1024)}k`;
}

/** The lines of the opened footer. */
export function usage_details(usage: AiUsage, t: Translate): string[] {
  const budget = Math.round(usage.contextTokens / 1024);
  const lines = [
    t(
      'editor:usage.contextBudgetKReplyReserve', { budget, responseTokens: usage.responseTokens, requests: usage.requests },
    ),
  ];
  if (usage.promptTokens !== null || usage.completionTokens !== null) {
    const input = usage.promptTokens ?? 0;
    const output = usage.completionTokens ?? 0;
    lines.push(t('editor:usage.theProviderReportsInputOutput', { input, output }));
  }
  return lines;
}

type RequestCounts = Pick<AiUsage, 'requests' | 'promptTokens' | 'completionTokens'>;

/** The counts after one more answered request; the service's figures add up only where it gave them. */
export function count_reply<T extends RequestCounts>(held: T, reply: { promptTokens?: number | null; completionTokens?: number | null }): T {
  return {
    ...held,
    requests: held.requests + 1,
    promptTokens: reply.promptTokens == null ? held.promptTokens : (held.promptTokens ?? 0) + reply.promptTokens,
    completionTokens: reply.completionTokens == null ? held.completionTokens : (held.completionTokens ?? 0) + reply.completionTokens,
  };
}
