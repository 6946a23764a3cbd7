import { useRef, type ComponentProps } from 'react';
import { useTranslation } from 'react-i18next';
import { ThemeMenu } from '../../components/theme_menu';
import type { DebugMode } from '../../core/block_debug/debug_run';
import type { ViewMode } from '../../core/layout/docks';
import type { SkinId } from '../../core/workspace/skins';

import { BoardButton } from '../boards/board_button';
import { BuildToolbar } from '../build/build_toolbar';
import { CacheActions } from '../build_cache/build_cache';
import { PortMenu } from '../serial/port_menu';
import { FileGroup } from './file_group';
import { useHeaderFold } from './header_fold';
import { ViewMenu } from './view_menu';

/** The workspace's top bar: project and file actions, board and port, build and debug, views and settings. */
export function WorkspaceHeader({
  onBack,
  projectPath,
  projectName,
  unsaved,
  onOpen,
  onSave,
  onSaveAs,
  onLastWorking,
  notify,
  editorReady,
  blocked,
  onCheckpoints,
  protectedProject,
  onLibraries,
  fullFqbn,
  missingBoard,
  viewMode,
  build,
  activePort,
  clearCache,
  healthOpen,
  toggleHealth,
  deviceCheck,
  onDeviceCheck,
  debugActive,
  onCompile,
  onUpload,
  onCancel,
  breakpointCount,
  debugAvailable,
  onDebug,
  onViewMode,
  consoleOpen,
  onToggleConsole,
  codeOpen,
  onToggleCode,
  onExport,
  skin,
  onSkin,
  onSettings,
}: {
  onBack: () => void;
  projectPath: string;
  projectName: string;
  unsaved: boolean;
  onOpen: () => void;
  onSave: () => void;
  onSaveAs: () => void;
  onLastWorking: () => void;
  notify: ComponentProps<typeof FileGroup>['notify'];
  editorReady: boolean;
  blocked: boolean;
  onCheckpoints: () => void;
  protectedProject: boolean;
  onLibraries: () => void;
  fullFqbn: string;
  missingBoard: boolean;
  viewMode: ViewMode;
  build: ComponentProps<typeof BuildToolbar>['state'];
  activePort: string | null;
  clearCache: ComponentProps<typeof CacheActions>['clear'];
  healthOpen: boolean;
  toggleHealth: () => void;
  deviceCheck: { running: boolean };
  onDeviceCheck: () => void;
  debugActive: boolean;
  onCompile: () => void;
  onUpload: () => void;
  onCancel: () => void;
  breakpointCount: number;
  debugAvailable: boolean;
  onDebug: (mode: DebugMode) => void;
  onViewMode: (mode: ViewMode) => void;
  consoleOpen: boolean;
  onToggleConsole: () => void;
  codeOpen: boolean;
  onToggleCode: () => void;
  onExport: (kind: 'diagnostic' | 'acceptance') => void;
  skin: SkinId;
  onSkin: (skin: SkinId) => void;
  onSettings: () => void;
}) {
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
          {projectName}
          {unsaved && <span className="unsaved-mark">•</span>}
        </span>
        <FileGroup
          projectPath={projectPath}
          unsaved={unsaved}
          onOpen={onOpen}
          onSave={onSave}
          onSaveAs={onSaveAs}
          onLastWorking={onLastWorking}
          notify={notify}
        />
        <button
          type="button"
          className="button"
          data-zarn-role="checkpoints-button"
          title={t('editor:workspaceHeader.checkpoints')}
          disabled={!editorReady || blocked}
          onClick={onCheckpoints}
        >
          <span aria-hidden="true">⟲</span> <span className="label">{t('editor:workspaceHeader.checkpoints')}</span>
        </button>
        <button
          type="button"
          className="button"
          data-zarn-role="library-manager-button"
          title={t('libraries:manager.title')}
          disabled={blocked && !protectedProject}
          onClick={onLibraries}
        >
          <span aria-hidden="true">▤</span> <span className="label">{t('editor:workspaceHeader.libraries')}</span>
        </button>
      </div>
      <div className="header-middle" data-zarn-role="board-port-group">
        <BoardButton
          fqbn={fullFqbn}
          missing={missingBoard}
          viewMode={viewMode}
          busy={blocked || build.compiling}
          cacheActions={<CacheActions busy={blocked || build.compiling} hasPort={activePort !== null} clear={clearCache} />}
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
            onClick={onDeviceCheck}
          >
            <span aria-hidden="true">⚕</span> <span className="label">{deviceCheck.running ? t('editor:workspaceHeader.checking') : t('editor:workspaceHeader.deviceCheck')}</span>
          </button>
        </div>
        <BuildToolbar
          state={build}
          disabled={blocked || debugActive}
          onCompile={onCompile}
          onUpload={onUpload}
          onCancel={onCancel}
          debug={{
            breakpoints: breakpointCount,
            available: debugAvailable,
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
          onToggleConsole={onToggleConsole}
          codeOpen={codeOpen}
          onToggleCode={onToggleCode}
          onOpenDiagnostics={() => onExport('diagnostic')}
          onOpenAcceptance={() => onExport('acceptance')}
          viewMode={viewMode}
          onViewMode={onViewMode}
          skin={skin}
          onSkin={onSkin}
        />
        <ThemeMenu />
        <button type="button" className="icon-button" title={t('settings.open')} aria-label={t('settings.open')} data-zarn-role="settings-button" onClick={onSettings}>
          ⚙
        </button>
      </div>
    </header>
  );
}
