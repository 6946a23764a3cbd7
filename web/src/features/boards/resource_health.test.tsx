// @vitest-environment jsdom
import { act } from 'react';
import { createRoot } from 'react-dom/client';
import { expect, it } from 'vitest';
import type { PreflightIssue, ResourcePreflightReport } from '../../core/boards/resources/resource_preflight';
import { set_ui_locale } from '../../i18n/i18n';
import { ResourceHealthPanel } from './resource_health';

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

const issue = (code: string): PreflightIssue => ({
  id: code,
  severity: 'conflict',
  code,
  resource: null,
  claimIds: [],
  claimReferences: [],
  blockReferences: [],
  bindings: [],
  evidence: [],
  coverage: 'complete' as PreflightIssue['coverage'],
  explanationCode: code,
  canLocate: false,
});

const report = { phase: 'compile', status: 'conflict', available: true, checkedAt: '', coverage: 'complete', checks: [], source: 'resource-analysis', implementationCheck: 'partial', issues: [issue('exclusive-conflict'), issue('a-code-of-a-newer-core')] } as unknown as ResourcePreflightReport;

const k_cases = [
  { locale: 'zh-CN', known: '独占资源冲突', other: '资源分析报告了此请求的问题。', check: '实现检查：部分覆盖' },
  { locale: 'en-US', known: 'Exclusive resource conflict', other: 'The resource analysis reported an issue for this request.', check: 'Implementation check: partial coverage' },
] as const;

it('names each issue and the implementation check in the interface language, an unknown issue by the general title', async () => {
  for (const row of k_cases) {
    await set_ui_locale(row.locale);
    const host = document.createElement('div');
    const root = createRoot(host);
    await act(async () => root.render(<ResourceHealthPanel report={report} onLocate={() => {}} />));
    const title = (code: string) => host.querySelector(`[data-zarn-code="${code}"] strong`)?.textContent;
    expect({ locale: row.locale, known: title('exclusive-conflict'), other: title('a-code-of-a-newer-core'), check: host.querySelector('[data-zarn-role="implementation-check"]')?.textContent }).toEqual(row);
    act(() => root.unmount());
  }
});
