// The round theme button of the headers and its menu of light, dark and follow-the-system.
import { useEffect, useLayoutEffect, useRef, useState } from 'react';
import { useTranslation } from 'react-i18next';
import type { ThemeMode } from '../core/locale/locale';
import { useTheme } from '../theme';

const k_icons: Record<ThemeMode, string> = { light: '☀', dark: '☾', system: '◐' };
const k_modes: ThemeMode[] = ['light', 'dark', 'system'];
const k_menu_width = 224;
const k_margin = 8;

export function ThemeMenu() {
  const { t } = useTranslation();
  const { mode, setThemeMode } = useTheme();
  const [open, setOpen] = useState(false);
  const [position, setPosition] = useState({ left: 0, top: 0 });
  const button = useRef<HTMLButtonElement>(null);
  const menu = useRef<HTMLDivElement>(null);
  const label = (value: ThemeMode) => t(`settings.appearance.interfaceTheme.options.${value}.label`);

  const place = () => {
    const anchor = button.current?.getBoundingClientRect();
    if (!anchor) return;
    const height = menu.current?.offsetHeight ?? 0;
    const left = Math.min(Math.max(k_margin, anchor.right - k_menu_width), window.innerWidth - k_menu_width - k_margin);
    const below = anchor.bottom + 4;
    const top = below + height + k_margin > window.innerHeight ? Math.max(k_margin, anchor.top - height - 4) : below;
    setPosition({ left, top });
  };

  useLayoutEffect(() => {
    if (open) place();
  }, [open]);

  useEffect(() => {
    if (!open) return;
    const close = () => setOpen(false);
    const outside = (event: PointerEvent) => {
      const target = event.target as Node;
      if (!menu.current?.contains(target) && !button.current?.contains(target)) close();
    };
    const escape = (event: KeyboardEvent) => {
      if (event.key === 'Escape') close();
    };
    window.addEventListener('pointerdown', outside);
    window.addEventListener('keydown', escape);
    window.addEventListener('resize', place);
    window.addEventListener('scroll', place, true);
    return () => {
      window.removeEventListener('pointerdown', outside);
      window.removeEventListener('keydown', escape);
      window.removeEventListener('resize', place);
      window.removeEventListener('scroll', place, true);
    };
  }, [open]);

  return (
    <>
      <button
        ref={button}
        type="button"
        className="theme-button"
        data-zarn-role="theme-button"
        aria-haspopup="menu"
        aria-expanded={open}
        title={`${t('settings.appearance.interfaceTheme.label')}: ${label(mode)}`}
        onClick={() => setOpen((value) => !value)}
      >
        <span aria-hidden="true">{k_icons[mode]}</span>
        <span className="sr-only">{label(mode)}</span>
      </button>
      {open && (
        <div ref={menu} className="popover theme-menu" role="menu" style={{ left: position.left, top: position.top }}>
          {k_modes.map((value) => (
            <button
              key={value}
              type="button"
              role="menuitemradio"
              aria-checked={mode === value}
              data-zarn-role={`theme-option-${value}`}
              onClick={() => {
                setThemeMode(value);
                setOpen(false);
              }}
            >
              <span aria-hidden="true">{k_icons[value]}</span> {label(value)}
            </button>
          ))}
        </div>
      )}
    </>
  );
}
