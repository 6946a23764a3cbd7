// A menu or panel that opens from a header button: placed below the button (above it when there is
// no room), kept 8 px inside the window, closed by Escape or a click outside, moved on resize and scroll.
import { useCallback, useEffect, useLayoutEffect, useRef, useState, type ReactNode } from 'react';
import { DialogFrame } from './dialog_frame';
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
    <div ref={popover.panel} {...frame}>
      {children}
    </div>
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
