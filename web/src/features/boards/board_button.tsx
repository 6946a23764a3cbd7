// The workspace header's board button and its build-target settings: the board, the exact FQBN the
// build uses, the option menus of the installed core (constrained by a board package's own menus),
// options the board no longer allows, and the build cache actions.
import { useTranslation } from 'react-i18next';
import { useEffect, useState, type ReactNode } from 'react';
import { PopoverButton, PopoverPanel, usePopover } from '../../components/popover';
import type { BoardOption } from '../../core/boards/board_details';
import { constrained_menus } from '../../core/boards/board_options';
import { board_name, find_board, package_menus } from '../../core/boards/catalogue';
import type { ViewMode } from '../../core/layout/docks';
import { TailKeptName } from '../../components/tail_kept_name';

import { CoreInstallOffer, useCoreInstall } from './core_install';
import { useHardware } from './hardware_context';
import { text_of_board, type BoardText } from '../../core/board_text/board_text';

type Source = 'cli' | 'constrained' | 'package-unverified' | 'unavailable';
type MenusState = { state: 'loading' } | { state: 'done'; menus: BoardOption[]; source: Source; error: string | null };

/** The menus shown in the settings, read when they open (and again when the board changes). */
function useShownMenus(open: boolean, board: BoardText | null, packageMenus: readonly BoardOption[]): MenusState {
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
  target,
  missing,
  viewMode,
  busy,
  cacheActions,
}: {
  /** The board with the options the build uses; null when none is picked. */
  target: BoardText | null;
  missing: boolean;
  viewMode: ViewMode;
  /** A build or upload runs: the options are locked. */
  busy: boolean;
  /** The build cache actions shown at the panel's foot. */
  cacheActions?: ReactNode;
}) {
  const { t } = useTranslation();
  const panel = usePopover(340);
  const hardware = useHardware();
  const { activeBoard: board, activeBoardPackageId, availableBoards, boardOptionsStatus: status, droppedBoardOptions, boardOptions } = hardware;
  const record = find_board(availableBoards, board, activeBoardPackageId);
  const menus = useShownMenus(panel.open, hardware.board, package_menus(record));
  const dropped = Object.entries(droppedBoardOptions);
  const core = useCoreInstall(target);
  // Ready means the build can find the board's core: a known-missing core is never "ready".
  const coreMissing = core.readiness === 'installable' || core.readiness === 'missing';

  const statusText = missing
    ? t('build:boardButton.boardPackageNotInstalled')
    : core.install.phase === 'installing'
      ? t('build:boardButton.installingTheBoardCore')
      : coreMissing
        ? t('build:boardButton.boardCoreNotInstalled')
        : status === 'loading' || core.readiness === 'unknown'
          ? t('build:boardButton.readingBoard')
          : status === 'unverified'
            ? t('build:boardButton.boardOptionsNotVerified')
            : t('build:boardButton.boardReady');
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
    constrained: t('build:boardButton.arduinoCliBoardJsonConstraints'),
    'package-unverified': t('build:boardButton.boardJsonCoreUnverified'),
    unavailable: t('build:boardButton.arduinoCliUnavailable'),
  };
  const removeDropped = () =>
    hardware.setBoardOptions(Object.fromEntries(Object.entries(boardOptions).filter(([key]) => !(key in droppedBoardOptions))));

  return (
    <>
      <PopoverButton popover={panel} haspopup="dialog" className={`button board-button ${missing || coreMissing ? 'warning' : ''}`} role="board-button" title={`${text_of_board(target)} · ${statusText}`}>
        <TailKeptName name={board} className="board-name" title={board_name(board)} />
        <span className={`status-dot ${dot}`} aria-label={statusText} data-zarn-board-status={dot} />
      </PopoverButton>
      <CoreInstallOffer core={core} busy={busy} />
      <PopoverPanel popover={panel} role="dialog" className="board-panel" label={t('build:boardButton.buildTargetSettings')}>
        <header>
          <strong>{t('build:boardButton.buildTargetSettings')}</strong>
          <span className="muted">{t('build:boardButton.theBoardAndBuildOptions')}</span>
        </header>
        <label className="field">
          <span>{t('build:boardButton.board')}</span>
          <select data-zarn-role="board-select" value={board} onChange={(event) => hardware.setActiveBoard(event.target.value)} disabled={busy}>
            {!availableBoards.some((candidate) => candidate.fqbn === board) && <option value={board}>{board}</option>}
            {availableBoards.map((candidate) => (
              <option key={candidate.id} value={candidate.fqbn}>
                {candidate.name}
              </option>
            ))}
          </select>
        </label>
        <EffectiveFqbn target={target} engineering={viewMode === 'engineering'} />
        <span className="muted" data-zarn-role="board-options-source">
          {menus.state === 'loading' ? t('build:boardButton.readingTheBoardDefinition') : sourceText[menus.source]}
        </span>
        {menus.state === 'done' && menus.error && (
          <div className="notice error" role="alert">
            {t('build:boardButton.failedToLoadConfiguration')}
            {menus.error}
          </div>
        )}
        {dropped.length > 0 && (
          <div className="notice error" role="alert" data-zarn-role="dropped-board-options">
            {t(
              'build:boardButton.buildBlockedTheBoardDoes', { join: dropped.map(([key, value]) => `${key}=${value}`).join(t('build:boardButton.text')) },
            )}
            <button type="button" className="button" disabled={busy} onClick={removeDropped}>
              {t('build:boardButton.removeIncompatibleOptions')}
            </button>
          </div>
        )}
        {menus.state === 'done' && menus.menus.length === 0 && (
          <p className="muted">
            {t('build:boardButton.thisBoardNeedsNoFurther')}
            <br />
            {t('build:boardButton.theCoreSDefaultBuild')}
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
              ? t('build:boardButton.optionsAreLockedWhileCompiling')
              : menus.state === 'loading' || status === 'loading'
                ? t('build:boardButton.syncingWithArduinoCli')
                : t('build:boardButton.buildOptionSLoaded', { length: menus.menus.length })}
          </span>
          {cacheActions}
          <button type="button" className="button primary" onClick={() => panel.setOpen(false)}>
            {t('build:boardButton.done')}
          </button>
        </footer>
      </PopoverPanel>
    </>
  );
}

function EffectiveFqbn({ target, engineering }: { target: BoardText | null; engineering: boolean }) {
  const { t } = useTranslation();
  const text = target === null ? t('build:boardButton.noFqbnRecorded') : text_of_board(target);
  if (engineering) {
    return (
      <div className="field">
        <span>{t('build:boardButton.effectiveFqbn')}</span>
        <code data-zarn-role="effective-fqbn">{text}</code>
      </div>
    );
  }
  return (
    <details>
      <summary>{t('build:boardButton.showFullBuildTarget')}</summary>
      <code data-zarn-role="effective-fqbn">{text}</code>
    </details>
  );
}
