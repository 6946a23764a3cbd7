// The workspace header's view menu: the docks, the serial monitor, the library manager, the export
// dialogs and the display mode.
import { useTranslation } from 'react-i18next';
import { useState } from 'react';
import { k_console_window } from '../../bridge/ipc';
import { windows } from '../../bridge/shell';
import { PopoverButton, PopoverPanel, usePopover } from '../../components/popover';
import type { ViewMode } from '../../core/layout/docks';
import { k_skin_ids, type SkinId } from '../../core/workspace/skins';
import { skin_name } from '../settings/skin_cards';


export interface ViewMenuProps {
  healthOpen: boolean;
  onToggleHealth: () => void;
  consoleOpen: boolean;
  onToggleConsole: () => void;
  codeOpen: boolean;
  onToggleCode: () => void;
  onOpenDiagnostics: () => void;
  onOpenAcceptance: () => void;
  viewMode: ViewMode;
  onViewMode: (mode: ViewMode) => void;
  skin: SkinId;
  onSkin: (skin: SkinId) => void;
}

export function ViewMenu(props: ViewMenuProps) {
  const { t } = useTranslation();
  const menu = usePopover(300);
  // The serial monitor may run in its own window; the menu then brings that window forward.
  const [consoleDetached, setConsoleDetached] = useState(false);
  const choose = (action: () => void) => () => {
    menu.setOpen(false);
    action();
  };
  const modes: [ViewMode, string, string][] = [
    ['simple', t('editor:viewMenu.simpleView'), t('editor:viewMenu.everydayResultsAndActionableIssues')],
    ['engineering', t('editor:viewMenu.engineeringView'), t('editor:viewMenu.fullFqbnCacheAndEvidence')],
  ];

  return (
    <>
      <PopoverButton
        popover={menu}
        role="view-menu-button"
        title={t('editor:viewMenu.view')}
        onOpen={() =>
          windows.list().then(
            (labels) => setConsoleDetached(labels.includes(k_console_window)),
            () => setConsoleDetached(false),
          )
        }
      >
        <span aria-hidden="true">☰</span> <span className="view-label">{t('editor:viewMenu.view')}</span>
      </PopoverButton>
      <PopoverPanel popover={menu} className="menu view-menu" label={t('editor:viewMenu.view')}>
        <button type="button" role="menuitemcheckbox" aria-checked={props.healthOpen} onClick={choose(props.onToggleHealth)}>
          {t('editor:viewMenu.engineeringHealth')}
        </button>
        {consoleDetached ? (
          <button
            type="button"
            role="menuitem"
            onClick={choose(() => void windows.show_and_focus(k_console_window).catch(() => setConsoleDetached(false)))}
          >
            {t('editor:viewMenu.focusSerialMonitor')}
          </button>
        ) : (
          <button type="button" role="menuitem" onClick={choose(props.onToggleConsole)}>
            {props.consoleOpen ? t('editor:viewMenu.closeSerialMonitor') : t('editor:viewMenu.openSerialMonitor')}
          </button>
        )}
        <button type="button" role="menuitem" onClick={choose(props.onToggleCode)}>
          {props.codeOpen ? t('editor:viewMenu.hideCodePreview') : t('editor:viewMenu.showCodePreview')}
        </button>
        <button type="button" role="menuitem" data-zarn-role="diagnostic-button" onClick={choose(props.onOpenDiagnostics)}>
          {t('editor:viewMenu.projectCheckAndDiagnosticBundle')}
        </button>
        <button type="button" role="menuitem" data-zarn-role="acceptance-button" onClick={choose(props.onOpenAcceptance)}>
          {t('editor:viewMenu.projectStatusAndAcceptanceReport')}
        </button>
        <label className="field menu-field">
          <span>{t('editor:viewMenu.blockSkin')}</span>
          <select data-zarn-role="skin-select" value={props.skin} onChange={(event) => props.onSkin(event.target.value as SkinId)}>
            {k_skin_ids.map((skin) => (
              <option key={skin} value={skin}>
                {skin_name(skin, t)}
              </option>
            ))}
          </select>
        </label>
        <div className="menu-separator" role="separator" />
        {modes.map(([mode, title, detail]) => (
          <button
            key={mode}
            type="button"
            role="menuitemradio"
            aria-checked={props.viewMode === mode}
            onClick={choose(() => props.onViewMode(mode))}
          >
            <span className="menu-title">{title}</span>
            <span className="muted menu-detail">{detail}</span>
          </button>
        ))}
      </PopoverPanel>
    </>
  );
}
