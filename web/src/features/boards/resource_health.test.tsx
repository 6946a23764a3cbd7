// @vitest-environment jsdom
import { act } from 'react';
import { createRoot } from 'react-dom/client';
import { expect, it } from 'vitest';
import { mark_stale, type ResourcePreflightReport } from '../../core/boards/resources/resource_preflight';
import { set_ui_locale } from '../../i18n/i18n';
import { ResourceHealthPanel } from './resource_health';

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

// The stale-check issue the page adds itself, and one of a code this page does not know.
const stale = mark_stale({ phase: 'compile', status: 'pass', available: true, checkedAt: '', coverage: 'complete', checks: [], issues: [], source: 'resource-analysis' } as unknown as ResourcePreflightReport);
const report: ResourcePreflightReport = { ...stale, implementationCheck: 'partial', issues: [...stale.issues, { ...stale.issues[0], id: 'newer', code: 'a-code-of-a-newer-core' }] };

const k_cases = [
  { locale: 'zh-CN', known: '实现检查需要更新', other: '资源分析报告了此请求的问题。', check: '实现检查：部分覆盖' },
  { locale: 'en-US', known: 'Implementation check needs updating', other: 'The resource analysis reported an issue for this request.', check: 'Implementation check: partial coverage' },
] as const;

it('names each issue and the implementation check in the interface language, an unknown issue by the general title', async () => {
  for (const row of k_cases) {
    await set_ui_locale(row.locale);
    const host = document.createElement('div');
    const root = createRoot(host);
    await act(async () => root.render(<ResourceHealthPanel report={report} onLocate={() => {}} />));
    const title = (code: string) => host.querySelector(`[data-zarn-code="${code}"] strong`)?.textContent;
    expect({ locale: row.locale, known: title('compiler-observation-stale'), other: title('a-code-of-a-newer-core'), check: host.querySelector('[data-zarn-role="implementation-check"]')?.textContent }).toEqual(row);
    act(() => root.unmount());
  }
});
