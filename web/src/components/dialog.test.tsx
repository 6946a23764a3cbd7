// @vitest-environment jsdom
import { act, type ReactNode } from 'react';
import { createRoot, type Root } from 'react-dom/client';
import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { init_i18n } from '../i18n/i18n';
import { DialogProvider, useDialogs, type DialogService } from './dialog';
import { k_dialog_first_focus, k_dialog_primary } from './dialog_focus';
import { ConfirmActions, type ConfirmTone } from './confirm_actions';
import { Modal } from './modal';

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

let root: Root;
let host: HTMLElement;
let service: DialogService;

function Capture() {
  service = useDialogs();
  return <button type="button" id="opener">open</button>;
}

function press(key: string) {
  act(() => {
    document.activeElement!.dispatchEvent(new KeyboardEvent('keydown', { key, bubbles: true, cancelable: true }));
  });
}

function dialogButtons() {
  return [...document.querySelectorAll<HTMLButtonElement>('.dialog-actions button')].map((button) => button.textContent);
}

beforeEach(async () => {
  localStorage.setItem('zarn.i18n.uiLocale', 'en-US');
  await init_i18n();
  host = document.createElement('div');
  document.body.append(host);
  root = createRoot(host);
  act(() => root.render(<DialogProvider><Capture /></DialogProvider>));
  document.getElementById('opener')!.focus();
});

afterEach(() => {
  act(() => root.unmount());
  host.remove();
});

describe('dialog service', () => {
  it('focuses confirm for the normal tone, Enter confirms and the focus returns', async () => {
    let answer!: Promise<boolean>;
    act(() => {
      answer = service.confirm('Delete nothing?');
    });
    expect(document.querySelector('#zarn-dialog-title')!.textContent).toBe('Please confirm');
    expect(document.activeElement!.textContent).toBe('OK');
    press('Enter');
    await expect(answer).resolves.toBe(true);
    expect(document.querySelector('.dialog')).toBeNull();
    expect(document.activeElement!.id).toBe('opener');
  });

  it('focuses cancel for a danger confirm, Tab cycles inside and Escape cancels', async () => {
    let answer!: Promise<boolean>;
    act(() => {
      answer = service.confirm({ type: 'error', message: 'Erase the board?' });
    });
    expect(document.querySelector('#zarn-dialog-title')!.textContent).toBe('Dangerous action');
    expect(document.activeElement!.textContent).toBe('Cancel');
    press('Tab');
    expect(document.activeElement!.textContent).toBe('OK');
    press('Tab');
    expect(document.activeElement!.textContent).toBe('Cancel');
    press('Enter');
    expect(document.querySelector('.dialog')).not.toBeNull();
    press('Escape');
    await expect(answer).resolves.toBe(false);
  });

  it('answers a prompt with the text or null, and a newer dialog replaces the shown one', async () => {
    let first!: Promise<string | null>;
    let second!: Promise<string | null>;
    act(() => {
      first = service.prompt({ message: 'Name?', defaultValue: 'blink' });
    });
    expect((document.activeElement as HTMLInputElement).value).toBe('blink');
    act(() => {
      second = service.prompt('Other name?');
    });
    await expect(first).resolves.toBeNull();
    expect(document.querySelectorAll('.dialog')).toHaveLength(1);
    press('Enter');
    await expect(second).resolves.toBe('');
  });

  it('announces an error alert and has no cancel button', async () => {
    let answer!: Promise<void>;
    act(() => {
      answer = service.alert({ type: 'error', message: 'Upload failed' });
    });
    expect(document.querySelector('[role="alertdialog"]')).not.toBeNull();
    expect(dialogButtons()).toEqual(['OK']);
    press('Escape');
    await expect(answer).resolves.toBeUndefined();
  });
});

describe('escape and stacked dialogs', () => {
  it('closes only the topmost layer: a confirm above a modal above another modal, one at a time', async () => {
    const closed: string[] = [];
    act(() =>
      root.render(
        <DialogProvider>
          <Capture />
          <Modal label="Settings" onClose={() => closed.push('settings')}>
            <button type="button">inside settings</button>
          </Modal>
          <Modal label="Folders" onClose={() => closed.push('folders')}>
            <button type="button">inside folders</button>
          </Modal>
        </DialogProvider>,
      ),
    );
    let answer!: Promise<boolean>;
    act(() => {
      answer = service.confirm('Clear the cache?');
    });
    press('Escape');
    await expect(answer).resolves.toBe(false);
    expect(closed).toEqual([]);
    press('Escape');
    expect(closed).toEqual(['folders']);
  });
});

describe('the focus of a modal', () => {
  const k_cases = [
    { frame: 'a field that asks for the focus', field: true, focused: 'name' },
    { frame: 'buttons only', field: false, focused: 'Cancel' },
  ];
  it.each(k_cases)('opens on $focused with $frame and gives the focus back to the opener when closed', ({ field, focused }) => {
    const frame = (open: boolean) => (
      <DialogProvider>
        <Capture />
        {open && (
          <Modal label="Rename" onClose={() => {}}>
            <button type="button">Cancel</button>
            {field && <input {...k_dialog_first_focus} aria-label="name" defaultValue="blink" />}
          </Modal>
        )}
      </DialogProvider>
    );
    act(() => root.render(frame(false)));
    document.getElementById('opener')!.focus();
    act(() => root.render(frame(true)));
    const active = document.activeElement as HTMLElement;
    expect(active.getAttribute('aria-label') ?? active.textContent).toBe(focused);
    act(() => root.render(frame(false)));
    expect(document.activeElement?.id).toBe('opener');
  });
});

describe('the keys of a modal', () => {
  const showModal = (content: ReactNode) =>
    act(() =>
      root.render(
        <DialogProvider>
          <Capture />
          <Modal label="Rename" onClose={() => {}}>
            {content}
          </Modal>
        </DialogProvider>,
      ),
    );
  // Where Enter is pressed, whether the primary control is enabled, and whether it ran.
  const k_cases = [
    { from: 'name', enabled: true, saved: 1 },
    { from: 'name', enabled: false, saved: 0 },
    { from: 'notes', enabled: true, saved: 0 },
    { from: 'Cancel', enabled: true, saved: 0 },
  ];
  it.each(k_cases)('Enter from $from with the primary enabled: $enabled saves $saved times', ({ from, enabled, saved }) => {
    let saves = 0;
    showModal(
      <>
        <input aria-label="name" />
        <textarea aria-label="notes" />
        <button type="button">Cancel</button>
        <button type="button" {...k_dialog_primary} disabled={!enabled} onClick={() => (saves += 1)}>
          Save
        </button>
      </>,
    );
    const target = [...document.querySelectorAll<HTMLElement>('.dialog input, .dialog textarea, .dialog button')].find(
      (element) => (element.getAttribute('aria-label') ?? element.textContent) === from,
    )!;
    target.focus();
    press('Enter');
    expect(saves).toBe(saved);
  });

  it('keeps Tab and Shift+Tab inside, also from a focus that left it', () => {
    showModal(
      <>
        <input aria-label="name" />
        <button type="button" disabled>
          Off
        </button>
        <button type="button">Save</button>
      </>,
    );
    const names = () => (document.activeElement!.getAttribute('aria-label') ?? document.activeElement!.textContent);
    expect(names()).toBe('name');
    press('Tab');
    expect(names()).toBe('Save');
    press('Tab');
    expect(names()).toBe('name');
    const shiftTab = () =>
      act(() => {
        document.activeElement!.dispatchEvent(new KeyboardEvent('keydown', { key: 'Tab', shiftKey: true, bubbles: true, cancelable: true }));
      });
    shiftTab();
    expect(names()).toBe('Save');
    document.getElementById('opener')!.focus();
    shiftTab();
    expect(names()).toBe('Save');
  });
});

describe('the tone of a question', () => {
  // Where the question is drawn: the shared service, a modal of its own, or over the list of an open modal.
  const k_places = ['service', 'modal', 'over an open modal'] as const;
  const k_tones: { tone: ConfirmTone; focused: string }[] = [
    { tone: 'normal', focused: 'Delete' },
    { tone: 'warning', focused: 'Cancel' },
    { tone: 'danger', focused: 'Cancel' },
  ];
  const k_cases = k_places.flatMap((place) => k_tones.map((row) => ({ place, ...row })));
  it.each(k_cases)('$place, $tone: opens on $focused and Escape gives the focus back', async ({ place, tone, focused }) => {
    const actions = (asked: boolean) => asked && <ConfirmActions tone={tone} cancelLabel="Cancel" confirmLabel="Delete" onCancel={() => {}} onConfirm={() => {}} />;
    const frame = (open: boolean, asked: boolean) => (
      <DialogProvider>
        <Capture />
        {open && (
          <Modal label="Projects" onClose={() => {}}>
            <button type="button" id="row">
              row
            </button>
            {actions(asked)}
          </Modal>
        )}
      </DialogProvider>
    );
    let answer: Promise<boolean> | null = null;
    if (place === 'service') {
      act(() => {
        answer = service.confirm({ tone, message: 'Delete it?', confirmLabel: 'Delete' });
      });
    } else if (place === 'modal') {
      act(() => root.render(frame(false, false)));
      document.getElementById('opener')!.focus();
      act(() => root.render(frame(true, true)));
    } else {
      act(() => root.render(frame(true, false)));
      document.getElementById('row')!.focus();
      act(() => root.render(frame(true, true)));
    }
    expect(document.activeElement!.textContent).toBe(focused);
    if (place === 'service') {
      press('Escape');
      await expect(answer).resolves.toBe(false);
      expect(document.activeElement!.id).toBe('opener');
    } else if (place === 'over an open modal') {
      act(() => root.render(frame(true, false)));
      expect(document.activeElement!.id).toBe('row');
    } else {
      act(() => root.render(frame(false, false)));
      expect(document.activeElement!.id).toBe('opener');
    }
  });
});
