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
export function usage_details(usage: AiUsage): string[] {
  const lines = [`上下文预算 ${Math.round(usage.contextTokens / 1024)}k · 回复预留 ${usage.responseTokens} tokens · ${usage.requests} 次请求`];
  if (usage.promptTokens !== null || usage.completionTokens !== null) {
    lines.push(`服务商返回：输入 ${usage.promptTokens ?? 0} / 输出 ${usage.completionTokens ?? 0} tokens（本次合计）`);
  }
  return lines;
}
