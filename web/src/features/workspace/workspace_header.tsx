import { useRef } from 'react';
import { useTranslation } from 'react-i18next';
import { ThemeMenu } from '../../components/theme_menu';

import { BoardButton } from '../boards/board_button';
import { BuildToolbar } from '../build/build_toolbar';
import { CacheActions } from '../build_cache/build_cache';
import { PortMenu } from '../serial/port_menu';
import { FileGroup } from './file_group';
import { useHeaderFold } from './header_fold';
import { ViewMenu } from './view_menu';
import type { WorkspacePage } from './workspace_page';
import { device_check } from '../device_health/device_check';

/** The workspace's top bar: project and file actions, board and port, build and debug, views and settings. */
export function WorkspaceHeader({ page, onBack, onOpen }: { page: WorkspacePage; onBack: () => void; onOpen: () => void }) {
  const { ws, session, layout, builds, dialogs, looks, ai } = page;
  const { projectPath, notify } = ws;
  const { fullBoard, port: activePort } = ws.target;
  const { unsaved, saving, blocked } = session;
  const { build, runner, deviceCheck } = builds;
  const { debugRun, breakpointCount, startDebug: onDebug } = builds.debugging;
  const debugActive = debugRun.active;
  const { viewMode, healthOpen, toggleHealth, consoleOpen, codeOpen } = layout;
  const onViewMode = layout.chooseViewMode;
  const onExport = dialogs.setExportDialog;
  const onToggleCode = () => {
    if (layout.codeGivesWay) ai.setIntent(null);
    layout.setCodeOpen(!layout.codeOpen);
  };
  const { t } = useTranslation();
  
  const header = useRef<HTMLElement>(null);
  useHeaderFold(header);
  return (
    <header className="workspace-header" ref={header}>
      <div className="header-left">
        <button type="button" className="button" title={t('common.actions.back')} onClick={onBack}>
          <span aria-hidden="true">←</span> <span className="label">{t('common.actions.back')}</span>
        </button>
        <img className="brand-mark wide-only" src="/zarn.svg" alt="" />
        <span className="project-title" title={projectPath} data-zarn-external="" data-zarn-gives-way="">
          {page.projectName}
          {unsaved && <span className="unsaved-mark">•</span>}
        </span>
        <FileGroup
          projectPath={projectPath}
          unsaved={unsaved}
          onOpen={onOpen}
          onSave={() => void saving.save()}
          onSaveAs={() => void saving.saveAs(page.onOpenProject)}
          onLastWorking={() => dialogs.setLastWorkingOpen(true)}
          notify={notify}
        />
        <button
          type="button"
          className="button"
          data-zarn-role="checkpoints-button"
          title={t('editor:workspaceHeader.checkpoints')}
          disabled={!ws.liveEditor || blocked}
          onClick={() => dialogs.setCheckpointsOpen(true)}
        >
          <span aria-hidden="true">⟲</span> <span className="label">{t('editor:workspaceHeader.checkpoints')}</span>
        </button>
        <button
          type="button"
          className="button"
          data-zarn-role="library-manager-button"
          title={t('libraries:manager.title')}
          disabled={blocked && !session.loading.protection}
          onClick={() => dialogs.setLibrariesOpen(true)}
        >
          <span aria-hidden="true">▤</span> <span className="label">{t('editor:workspaceHeader.libraries')}</span>
        </button>
      </div>
      <div className="header-middle" data-zarn-role="board-port-group">
        <BoardButton
          target={fullBoard}
          missing={ws.openOptions.missingBoard === true}
          viewMode={viewMode}
          busy={blocked || build.compiling}
          cacheActions={<CacheActions busy={blocked || build.compiling} hasPort={activePort !== null} clear={builds.background.clearCache} />}
        />
        <PortMenu />
      </div>
      <div className="header-right">
        <div className="header-group" role="group" aria-label={t('health:title')}>
          <button type="button" className="button" aria-pressed={healthOpen} title={t('health:title')} onClick={toggleHealth}>
            <span aria-hidden="true">♡</span> <span className="label">{t('editor:workspaceHeader.health')}</span>
          </button>
          <button
            type="button"
            className="button"
            data-zarn-role="device-health-button"
            disabled={deviceCheck.running}
            title={activePort ? t('editor:workspaceHeader.brieflyResetsTheBoardNever') : t('editor:workspaceHeader.chooseASerialPortFirst')}
            onClick={() => void device_check.start()}
          >
            <span aria-hidden="true">⚕</span> <span className="label">{deviceCheck.running ? t('editor:workspaceHeader.checking') : t('editor:workspaceHeader.deviceCheck')}</span>
          </button>
        </div>
        <BuildToolbar
          state={build}
          disabled={blocked || debugActive}
          onCompile={() => builds.startBuild('compile')}
          onUpload={() => builds.startBuild('upload')}
          onCancel={() => void runner.cancelActiveBuild()}
          debug={{
            breakpoints: breakpointCount,
            available: page.sourceMode !== 'source' && activePort !== null && !debugActive,
            onDebug: () => onDebug('breakpoint'),
            onTrace: () => onDebug('trace'),
          }}
        />
        <div className="segmented mode-switch" role="group" aria-label={t('editor:workspaceHeader.displayMode')}>
          <button type="button" aria-pressed={viewMode === 'simple'} onClick={() => onViewMode('simple')}>
            {t('editor:workspaceHeader.simple')}
          </button>
          <button type="button" aria-pressed={viewMode === 'engineering'} onClick={() => onViewMode('engineering')}>
            {t('editor:workspaceHeader.engineering')}
          </button>
        </div>
        <ViewMenu
          healthOpen={healthOpen}
          onToggleHealth={toggleHealth}
          consoleOpen={consoleOpen}
          onToggleConsole={() => layout.setConsoleOpen(!layout.consoleOpen)}
          codeOpen={codeOpen}
          onToggleCode={onToggleCode}
          onOpenDiagnostics={() => onExport('diagnostic')}
          onOpenAcceptance={() => onExport('acceptance')}
          viewMode={viewMode}
          onViewMode={onViewMode}
          skin={looks.skin}
          onSkin={looks.chooseSkin}
        />
        <ThemeMenu />
        <button type="button" className="icon-button" title={t('settings.open')} aria-label={t('settings.open')} data-zarn-role="settings-button" onClick={() => dialogs.setSettingsOpen(true)}>
          ⚙
        </button>
      </div>
    </header>
  );
}
