// @vitest-environment jsdom
import { act } from 'react';
import { createRoot } from 'react-dom/client';
import { expect, it } from 'vitest';
import { DialogProvider, useDialogs, type DialogService } from '../../components/dialog';
import i18next from 'i18next';
import { init_i18n } from '../../i18n/i18n';
import { ask_leave_choice } from './leave_prompt';

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

async function with_dialogs(run: (service: DialogService) => Promise<void>) {
  localStorage.setItem('zarn.i18n.uiLocale', 'en-US');
  await init_i18n();
  let service!: DialogService;
  function Capture() {
    service = useDialogs();
    return null;
  }
  const host = document.body.appendChild(document.createElement('div'));
  const root = createRoot(host);
  act(() => root.render(<DialogProvider><Capture /></DialogProvider>));
  try {
    await run(service);
  } finally {
    act(() => root.unmount());
    host.remove();
  }
}

async function click(label: string) {
  const button = [...document.querySelectorAll<HTMLButtonElement>('.dialog-actions button')].find(
    (candidate) => candidate.textContent === label,
  );
  expect(button, label).toBeDefined();
  await act(async () => button!.click());
}

it.each([
  [['Save'], 'save'],
  [["Don't save", "Don't save"], 'discard'],
  [["Don't save", 'Cancel'], 'cancel'],
] as const)('clicking %j answers %s', async (clicks, choice) => {
  await with_dialogs(async (service) => {
    let answer!: Promise<string>;
    act(() => {
      answer = ask_leave_choice(service, (key) => i18next.t(key));
    });
    for (const label of clicks) await click(label);
    await expect(answer).resolves.toBe(choice);
    expect(document.querySelector('.dialog')).toBeNull();
  });
});
