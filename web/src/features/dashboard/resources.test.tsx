// @vitest-environment jsdom
import { act } from 'react';
import { createRoot } from 'react-dom/client';
import { expect, it } from 'vitest';
import { init_i18n, set_ui_locale } from '../../i18n/i18n';
import { GuidePage } from './resources';

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

it.each([
  ['en-US', ['Install the core', 'Create a project']],
  ['zh-CN', ['准备核心包', '新建工程']],
] as const)('the %s guide installs the core before it creates a project, as the new-project page requires', async (locale, [core, create]) => {
  await init_i18n();
  await set_ui_locale(locale);
  const host = document.createElement('div');
  document.body.append(host);
  const root = createRoot(host);
  act(() => root.render(<GuidePage openLink={() => {}} />));
  const steps = [...host.querySelectorAll('.step-card h3')].map((title) => title.textContent);
  expect(steps.indexOf(core)).toBeGreaterThanOrEqual(0);
  expect(steps.indexOf(core)).toBeLessThan(steps.indexOf(create));
  act(() => root.unmount());
  host.remove();
});
