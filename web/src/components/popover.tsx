// A menu or panel that opens from a header button: placed below the button (above it when there is
// no room), kept 8 px inside the window, closed by Escape or a click outside, moved on resize and scroll.
// A menu takes the keyboard as a menu does: the focus moves into its first control when it opens, the
// arrows, Home and End move among its controls, and Tab or Escape close it with the focus back on its button.
import { useCallback, useEffect, useLayoutEffect, useRef, useState, type KeyboardEvent, type ReactNode, type RefObject } from 'react';
import { DialogFrame } from './dialog_frame';
import { tab_stops } from './dialog_focus';
import { useEscapeLayer } from './escape_layers';

const k_margin = 8;
const k_gap = 4;

export function usePopover(width: number) {
  const [open, setOpen] = useState(false);
  const [position, setPosition] = useState({ left: 0, top: 0 });
  const button = useRef<HTMLButtonElement>(null);
  const panel = useRef<HTMLDivElement>(null);

  const place = useCallback(() => {
    const anchor = button.current?.getBoundingClientRect();
    if (!anchor) return;
    const height = panel.current?.offsetHeight ?? 0;
    const left = Math.max(k_margin, Math.min(anchor.right - width, window.innerWidth - width - k_margin));
    const below = anchor.bottom + k_gap;
    const top = below + height + k_margin > window.innerHeight ? Math.max(k_margin, anchor.top - height - k_gap) : below;
    setPosition({ left, top });
  }, [width]);

  useLayoutEffect(() => {
    if (open) place();
  }, [open, place]);

  // A closing panel that held the focus (a menu item that opened a dialog) leaves it on its button, not on the body.
  useLayoutEffect(() => {
    if (!open) return;
    const own = panel.current;
    return () => {
      const at = document.activeElement;
      if (at === null || at === document.body || own?.contains(at)) button.current?.focus();
    };
  }, [open]);

  useEscapeLayer(open ? () => setOpen(false) : null);
  useEffect(() => {
    if (!open) return;
    const close = () => setOpen(false);
    const outside = (event: PointerEvent) => {
      const target = event.target as Node;
      if (!panel.current?.contains(target) && !button.current?.contains(target)) close();
    };
    window.addEventListener('pointerdown', outside);
    window.addEventListener('resize', place);
    window.addEventListener('scroll', place, true);
    return () => {
      window.removeEventListener('pointerdown', outside);
      window.removeEventListener('resize', place);
      window.removeEventListener('scroll', place, true);
    };
  }, [open, place]);

  return { open, setOpen, toggle: () => setOpen((value) => !value), button, panel, position, width };
}

export type PopoverState = ReturnType<typeof usePopover>;

export type MenuKey = 'ArrowDown' | 'ArrowUp' | 'Home' | 'End';

/** Where a menu key moves the focus from position `at` among `count` controls (-1: none focused); the arrows wrap. */
export function menu_step(count: number, at: number, key: MenuKey): number {
  if (count === 0) return -1;
  if (key === 'Home') return 0;
  if (key === 'End') return count - 1;
  if (at < 0) return key === 'ArrowDown' ? 0 : count - 1;
  return (at + (key === 'ArrowDown' ? 1 : count - 1)) % count;
}

// A text field keeps the keys that move its caret.
function caret_keys(element: Element | null): boolean {
  return element instanceof HTMLTextAreaElement || (element instanceof HTMLInputElement && !['checkbox', 'radio', 'button', 'submit'].includes(element.type));
}

function on_menu_key(event: KeyboardEvent<HTMLElement>, close: () => void): void {
  if (event.nativeEvent.isComposing || event.ctrlKey || event.altKey || event.metaKey) return;
  const panel = event.currentTarget;
  if (event.key === 'Tab') {
    event.preventDefault();
    close();
    return;
  }
  if (event.key !== 'ArrowDown' && event.key !== 'ArrowUp' && event.key !== 'Home' && event.key !== 'End') return;
  if ((event.key === 'Home' || event.key === 'End') && caret_keys(event.target as Element)) return;
  const controls = tab_stops(panel);
  const next = controls[menu_step(controls.length, controls.indexOf(document.activeElement as HTMLElement), event.key)];
  if (!next) return;
  event.preventDefault();
  next.focus();
}

/**
 * The keyboard of a menu drawn in `panel` while it is mounted: the focus moves to its first control (or
 * the panel) when it opens, and the returned key handler moves it with the arrows, Home and End and
 * closes the menu on Tab. When it closes with the focus inside, the focus goes back to `opener` if given.
 */
export function useMenuKeys(
  panel: RefObject<HTMLElement | null>,
  close: () => void,
  opener?: RefObject<HTMLElement | null>,
): (event: KeyboardEvent<HTMLElement>) => void {
  const latest = useRef(close);
  latest.current = close;
  // After the panel is placed, so that nothing scrolls.
  useLayoutEffect(() => {
    const own = panel.current;
    if (!own) return;
    // Taken now: by the time the menu closes, what opened it may have let go of its ref.
    const back = opener?.current ?? null;
    if (!own.contains(document.activeElement)) (tab_stops(own)[0] ?? own).focus({ preventScroll: true });
    return () => {
      const at = document.activeElement;
      if (back?.isConnected && (at === null || at === document.body || own.contains(at))) back.focus();
    };
  }, [panel, opener]);
  return useCallback((event: KeyboardEvent<HTMLElement>) => on_menu_key(event, () => latest.current()), []);
}

// Closing hands the focus back to the popover's button (`usePopover`).
function MenuFrame({ popover, frame, children }: { popover: PopoverState; frame: Record<string, unknown>; children: ReactNode }) {
  const keys = useMenuKeys(popover.panel, () => popover.setOpen(false));
  return (
    <div ref={popover.panel} tabIndex={-1} onKeyDown={keys} {...frame}>
      {children}
    </div>
  );
}

/** The floating panel of a popover; rendered only while it is open. A dialog panel keeps the keyboard as every dialog does. */
export function PopoverPanel({
  popover,
  role = 'menu',
  label,
  className = '',
  children,
}: {
  popover: PopoverState;
  role?: 'menu' | 'dialog';
  label?: string;
  className?: string;
  children: ReactNode;
}) {
  if (!popover.open) return null;
  const frame = {
    className: `popover ${className}`,
    role,
    'aria-label': label,
    style: { left: popover.position.left, top: popover.position.top, width: popover.width },
  };
  if (role === 'dialog')
    return (
      <DialogFrame ref={popover.panel} cancel={() => popover.setOpen(false)} {...frame}>
        {children}
      </DialogFrame>
    );
  return (
    <MenuFrame popover={popover} frame={frame}>
      {children}
    </MenuFrame>
  );
}

/** The button that opens and closes a popover; `onOpen` runs just before it opens. */
export function PopoverButton({
  popover,
  haspopup = 'menu',
  className = 'button',
  role,
  title,
  onOpen,
  children,
}: {
  popover: PopoverState;
  haspopup?: 'menu' | 'dialog';
  className?: string;
  role?: string;
  title?: string;
  onOpen?: () => void;
  children: ReactNode;
}) {
  return (
    <button
      ref={popover.button}
      type="button"
      className={className}
      data-zarn-role={role}
      aria-haspopup={haspopup}
      aria-expanded={popover.open}
      title={title}
      onClick={() => {
        if (!popover.open) onOpen?.();
        popover.toggle();
      }}
    >
      {children}
    </button>
  );
}
