// @vitest-environment jsdom
import { act } from 'react';
import { createRoot, type Root } from 'react-dom/client';
import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { PopoverButton, PopoverPanel, usePopover } from './popover';

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

let root: Root;
let host: HTMLElement;

function Menu() {
  const menu = usePopover(200);
  return (
    <>
      <PopoverButton popover={menu}>File</PopoverButton>
      <button type="button">after</button>
      <PopoverPanel popover={menu} label="File">
        <span>note</span>
        <button type="button" role="menuitem">
          Open
        </button>
        <button type="button" role="menuitem" disabled>
          Off
        </button>
        <label>
          Path
          <input aria-label="Path" defaultValue="/dev/ttyUSB0" />
        </label>
        <button type="button" role="menuitem">
          Save
        </button>
      </PopoverPanel>
    </>
  );
}

const focused = () => document.activeElement!.getAttribute('aria-label') ?? document.activeElement!.textContent;

function press(key: string, init: KeyboardEventInit = {}) {
  act(() => {
    document.activeElement!.dispatchEvent(new KeyboardEvent('keydown', { key, bubbles: true, cancelable: true, ...init }));
  });
}

beforeEach(() => {
  host = document.createElement('div');
  document.body.append(host);
  root = createRoot(host);
  act(() => root.render(<Menu />));
  const opener = document.querySelector<HTMLButtonElement>('[aria-haspopup="menu"]')!;
  opener.focus();
  act(() => opener.click());
});

afterEach(() => {
  act(() => root.unmount());
  host.remove();
});

describe('a menu by the keyboard', () => {
  it('opens on its first control, and the arrows, Home and End walk its enabled controls', () => {
    // The key pressed and the control it leaves the focus on; the arrows wrap, a field keeps Home and End.
    const k_steps: [string, string][] = [
      ['ArrowUp', 'Save'],
      ['ArrowDown', 'Open'],
      ['ArrowDown', 'Path'],
      ['End', 'Path'],
      ['ArrowDown', 'Save'],
      ['Home', 'Open'],
      ['End', 'Save'],
      ['ArrowUp', 'Path'],
    ];
    expect(focused()).toBe('Open');
    for (const [key, after] of k_steps) {
      press(key);
      expect(focused(), `after ${key}`).toBe(after);
    }
  });

  it.each(['Tab', 'Shift+Tab', 'Escape'])('%s closes it with the focus back on its button', (key) => {
    press('ArrowDown');
    press(key === 'Shift+Tab' ? 'Tab' : key, { shiftKey: key === 'Shift+Tab' });
    expect(document.querySelector('[role="menu"]')).toBeNull();
    expect(document.activeElement!.getAttribute('aria-haspopup')).toBe('menu');
    expect(document.activeElement!.getAttribute('aria-expanded')).toBe('false');
  });
});
