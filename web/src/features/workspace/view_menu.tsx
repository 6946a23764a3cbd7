// The workspace header's view menu: the docks, the serial monitor, the library manager, the export
// dialogs and the display mode.
import { useState } from 'react';
import { k_console_window } from '../../bridge/ipc';
import { windows } from '../../bridge/shell';
import { PopoverButton, PopoverPanel, usePopover } from '../../components/popover';
import type { ViewMode } from '../../core/layout/docks';
import { k_skin_ids, type SkinId } from '../../core/workspace/skins';
import { skin_name } from '../settings/skin_cards';
import { useBilingual } from '../../i18n/i18n';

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
  const { pick } = useBilingual();
  const menu = usePopover(300);
  // The serial monitor may run in its own window; the menu then brings that window forward.
  const [consoleDetached, setConsoleDetached] = useState(false);
  const choose = (action: () => void) => () => {
    menu.setOpen(false);
    action();
  };
  const modes: [ViewMode, string, string][] = [
    ['simple', pick('简洁视图', 'Simple view'), pick('日常结果与需要处理的问题', 'Everyday results and actionable issues')],
    ['engineering', pick('工程视图', 'Engineering view'), pick('完整 FQBN、缓存与证据细节', 'Full FQBN, cache, and evidence details')],
  ];

  return (
    <>
      <PopoverButton
        popover={menu}
        role="view-menu-button"
        title={pick('视图', 'View')}
        onOpen={() =>
          windows.list().then(
            (labels) => setConsoleDetached(labels.includes(k_console_window)),
            () => setConsoleDetached(false),
          )
        }
      >
        <span aria-hidden="true">☰</span> <span className="view-label">{pick('视图', 'View')}</span>
      </PopoverButton>
      <PopoverPanel popover={menu} className="menu view-menu" label={pick('视图', 'View')}>
        <button type="button" role="menuitemcheckbox" aria-checked={props.healthOpen} onClick={choose(props.onToggleHealth)}>
          {pick('工程健康', 'Engineering health')}
        </button>
        {consoleDetached ? (
          <button
            type="button"
            role="menuitem"
            onClick={choose(() => void windows.show_and_focus(k_console_window).catch(() => setConsoleDetached(false)))}
          >
            {pick('切换到串口监视器窗口', 'Focus serial monitor')}
          </button>
        ) : (
          <button type="button" role="menuitem" onClick={choose(props.onToggleConsole)}>
            {props.consoleOpen ? pick('关闭串口监视器', 'Close serial monitor') : pick('打开串口监视器', 'Open serial monitor')}
          </button>
        )}
        <button type="button" role="menuitem" onClick={choose(props.onToggleCode)}>
          {props.codeOpen ? pick('隐藏代码预览', 'Hide code preview') : pick('显示代码预览', 'Show code preview')}
        </button>
        <button type="button" role="menuitem" data-zarn-role="diagnostic-button" onClick={choose(props.onOpenDiagnostics)}>
          {pick('工程体检与诊断包', 'Project check and diagnostic bundle')}
        </button>
        <button type="button" role="menuitem" data-zarn-role="acceptance-button" onClick={choose(props.onOpenAcceptance)}>
          {pick('工程状态与项目验收报告', 'Project status and acceptance report')}
        </button>
        <label className="field menu-field">
          <span>{pick('积木皮肤', 'Block skin')}</span>
          <select data-zarn-role="skin-select" value={props.skin} onChange={(event) => props.onSkin(event.target.value as SkinId)}>
            {k_skin_ids.map((skin) => (
              <option key={skin} value={skin}>
                {skin_name(skin, pick)}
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
