// The workspace header's board button and its build-target settings: the board, the exact FQBN the
// build uses, the option menus of the installed core (constrained by a board package's own menus),
// options the board no longer allows, and the build cache actions.
import { useEffect, useState, type ReactNode } from 'react';
import { PopoverButton, PopoverPanel, usePopover } from '../../components/popover';
import { base_fqbn, type BoardOption } from '../../core/boards/board_details';
import { constrained_menus } from '../../core/boards/board_options';
import { board_name, find_board, package_menus } from '../../core/boards/catalogue';
import type { ViewMode } from '../../core/layout/docks';
import { TailKeptName } from '../../components/tail_kept_name';
import { useBilingual } from '../../i18n/i18n';
import { CoreInstallOffer, useCoreInstall } from './core_install';
import { useHardware } from './hardware_context';

type Source = 'cli' | 'constrained' | 'package-unverified' | 'unavailable';
type MenusState = { state: 'loading' } | { state: 'done'; menus: BoardOption[]; source: Source; error: string | null };

/** The menus shown in the settings, read when they open (and again when the board changes). */
function useShownMenus(open: boolean, board: string, packageMenus: readonly BoardOption[]): MenusState {
  const { boardSchemas, schemaGeneration } = useHardware();
  const [shown, setShown] = useState<MenusState>({ state: 'loading' });
  useEffect(() => {
    if (!open) return;
    let live = true;
    setShown({ state: 'loading' });
    boardSchemas.coreMenus(board).then(
      (core) => {
        if (!live) return;
        if (packageMenus.length === 0) return setShown({ state: 'done', menus: core, source: 'cli', error: null });
        try {
          setShown({ state: 'done', menus: constrained_menus(core, packageMenus), source: 'constrained', error: null });
        } catch (error) {
          setShown({ state: 'done', menus: [...packageMenus], source: 'package-unverified', error: error instanceof Error ? error.message : String(error) });
        }
      },
      (error: unknown) => {
        if (!live) return;
        const text = error instanceof Error ? error.message : String(error);
        setShown(
          packageMenus.length > 0
            ? { state: 'done', menus: [...packageMenus], source: 'package-unverified', error: text }
            : { state: 'done', menus: [], source: 'unavailable', error: text },
        );
      },
    );
    return () => {
      live = false;
    };
  }, [open, board, packageMenus, boardSchemas, schemaGeneration]);
  return shown;
}

export function BoardButton({
  fqbn,
  missing,
  viewMode,
  busy,
  cacheActions,
}: {
  /** The effective FQBN the build uses. */
  fqbn: string;
  missing: boolean;
  viewMode: ViewMode;
  /** A build or upload runs: the options are locked. */
  busy: boolean;
  /** The build cache actions shown at the panel's foot. */
  cacheActions?: ReactNode;
}) {
  const { pick } = useBilingual();
  const panel = usePopover(340);
  const hardware = useHardware();
  const { activeBoard: board, activeBoardPackageId, availableBoards, boardOptionsStatus: status, droppedBoardOptions, boardOptions } = hardware;
  const record = find_board(availableBoards, board, activeBoardPackageId);
  const menus = useShownMenus(panel.open, board, package_menus(record));
  const dropped = Object.entries(droppedBoardOptions);
  const core = useCoreInstall(board);
  // Ready means the build can find the board's core: a known-missing core is never "ready".
  const coreMissing = core.readiness === 'installable' || core.readiness === 'missing';

  const statusText = missing
    ? pick('开发板包未安装', 'Board package not installed')
    : core.install.phase === 'installing'
      ? pick('正在安装开发板核心…', 'Installing the board core…')
      : coreMissing
        ? pick('开发板核心未安装', 'Board core not installed')
        : status === 'loading' || core.readiness === 'unknown'
          ? pick('正在读取开发板…', 'Reading board…')
          : status === 'unverified'
            ? pick('板卡选项未验证', 'Board options not verified')
            : pick('开发板已就绪', 'Board ready');
  const dot =
    missing || (coreMissing && core.install.phase !== 'installing')
      ? 'missing'
      : status === 'loading' || core.readiness === 'unknown' || core.install.phase === 'installing'
        ? 'loading'
        : status === 'unverified'
          ? 'unavailable'
          : 'ready';
  const sourceText = {
    cli: 'Arduino CLI',
    constrained: pick('Arduino CLI + board.json 约束', 'Arduino CLI + board.json constraints'),
    'package-unverified': pick('board.json（Core 未验证）', 'board.json (Core unverified)'),
    unavailable: pick('Arduino CLI 不可用', 'Arduino CLI unavailable'),
  };
  const removeDropped = () =>
    hardware.setBoardOptions(Object.fromEntries(Object.entries(boardOptions).filter(([key]) => !(key in droppedBoardOptions))));

  return (
    <>
      <PopoverButton popover={panel} haspopup="dialog" className={`button board-button ${missing || coreMissing ? 'warning' : ''}`} role="board-button" title={`${fqbn} · ${statusText}`}>
        <TailKeptName name={board} className="board-name" title={board_name(board)} />
        <span className={`status-dot ${dot}`} aria-label={statusText} data-zarn-board-status={dot} />
      </PopoverButton>
      <CoreInstallOffer core={core} busy={busy} />
      <PopoverPanel popover={panel} role="dialog" className="board-panel" label={pick('编译目标设置', 'Build Target Settings')}>
        <header>
          <strong>{pick('编译目标设置', 'Build Target Settings')}</strong>
          <span className="muted">{pick('当前工程的板卡与编译参数', 'The board and build options of this project')}</span>
        </header>
        <label className="field">
          <span>{pick('开发板', 'Board')}</span>
          <select data-zarn-role="board-select" value={board} onChange={(event) => hardware.setActiveBoard(event.target.value)} disabled={busy}>
            {!availableBoards.some((candidate) => candidate.fqbn === board) && <option value={board}>{board}</option>}
            {availableBoards.map((candidate) => (
              <option key={candidate.id} value={candidate.fqbn}>
                {candidate.name}
              </option>
            ))}
          </select>
        </label>
        <EffectiveFqbn fqbn={fqbn} engineering={viewMode === 'engineering'} />
        <span className="muted" data-zarn-role="board-options-source">
          {menus.state === 'loading' ? pick('正在读取板卡定义', 'Reading the board definition') : sourceText[menus.source]}
        </span>
        {menus.state === 'done' && menus.error && (
          <div className="notice error" role="alert">
            {pick('加载配置失败：', 'Failed to load configuration: ')}
            {menus.error}
          </div>
        )}
        {dropped.length > 0 && (
          <div className="notice error" role="alert" data-zarn-role="dropped-board-options">
            {pick(
              `已阻止构建：当前板卡不支持旧配置：${dropped.map(([key, value]) => `${key}=${value}`).join('、')}。Zarn 不会静默改用默认值。`,
              `Build blocked: the board does not support ${dropped.map(([key, value]) => `${key}=${value}`).join(', ')}. Zarn does not silently fall back to defaults.`,
            )}
            <button type="button" className="button" disabled={busy} onClick={removeDropped}>
              {pick('移除不兼容旧配置', 'Remove incompatible options')}
            </button>
          </div>
        )}
        {menus.state === 'done' && menus.menus.length === 0 && (
          <p className="muted">
            {pick('当前板卡无需额外配置', 'This board needs no further options')}
            <br />
            {pick('使用核心提供的默认编译参数', 'The core’s default build options are used')}
          </p>
        )}
        {menus.state === 'done' &&
          menus.menus.map((menu) => (
            <label key={menu.option} className="field">
              <span>
                {menu.label} <span className="muted">{menu.option}</span>
              </span>
              <select
                value={hardware.displayBoardOptions[menu.option] ?? (menu.values.find((value) => value.selected) ?? menu.values[0])?.value}
                disabled={busy}
                onChange={(event) => hardware.setBoardOption(menu.option, event.target.value)}
              >
                {menu.values.map((value) => (
                  <option key={value.value} value={value.value}>
                    {value.label}
                  </option>
                ))}
              </select>
            </label>
          ))}
        <footer>
          <span className="muted" role="status">
            {busy
              ? pick('编译或上传期间配置已锁定', 'Options are locked while compiling or uploading')
              : menus.state === 'loading' || status === 'loading'
                ? pick('正在同步 Arduino CLI', 'Syncing with Arduino CLI')
                : pick(`已加载 ${menus.menus.length} 个编译选项`, `${menus.menus.length} build option(s) loaded`)}
          </span>
          {cacheActions}
          <button type="button" className="button primary" onClick={() => panel.setOpen(false)}>
            {pick('完成', 'Done')}
          </button>
        </footer>
      </PopoverPanel>
    </>
  );
}

function EffectiveFqbn({ fqbn, engineering }: { fqbn: string; engineering: boolean }) {
  const { pick } = useBilingual();
  const text = base_fqbn(fqbn) === '' ? pick('未记录 FQBN', 'No FQBN recorded') : fqbn;
  if (engineering) {
    return (
      <div className="field">
        <span>{pick('完整编译目标', 'Effective FQBN')}</span>
        <code data-zarn-role="effective-fqbn">{text}</code>
      </div>
    );
  }
  return (
    <details>
      <summary>{pick('查看完整编译目标', 'Show full build target')}</summary>
      <code data-zarn-role="effective-fqbn">{text}</code>
    </details>
  );
}
