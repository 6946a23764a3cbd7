// The round theme button of the headers and its menu of light, dark and follow-the-system.
import { useTranslation } from 'react-i18next';
import type { ThemeMode } from '../core/locale/locale';
import { useTheme } from '../theme';
import { PopoverButton, PopoverPanel, usePopover } from './popover';

const k_icons: Record<ThemeMode, string> = { light: '☀', dark: '☾', system: '◐' };
const k_modes: ThemeMode[] = ['light', 'dark', 'system'];
const k_menu_width = 224;

export function ThemeMenu() {
  const { t } = useTranslation();
  const { mode, setThemeMode } = useTheme();
  const popover = usePopover(k_menu_width);
  const label = (value: ThemeMode) => t(`settings.appearance.interfaceTheme.options.${value}.label`);

  return (
    <>
      <PopoverButton
        popover={popover}
        className="theme-button"
        role="theme-button"
        title={`${t('settings.appearance.interfaceTheme.label')}: ${label(mode)}`}
      >
        <span aria-hidden="true">{k_icons[mode]}</span>
        <span className="sr-only">{label(mode)}</span>
      </PopoverButton>
      <PopoverPanel popover={popover} className="menu">
        {k_modes.map((value) => (
          <button
            key={value}
            type="button"
            role="menuitemradio"
            aria-checked={mode === value}
            data-zarn-role={`theme-option-${value}`}
            onClick={() => {
              setThemeMode(value);
              popover.setOpen(false);
            }}
          >
            <span aria-hidden="true">{k_icons[value]}</span> {label(value)}
          </button>
        ))}
      </PopoverPanel>
    </>
  );
}
