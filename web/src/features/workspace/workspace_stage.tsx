// The editing stage of the project page: the block workspace or the source editor with the extra source
// files, the floating block tools, and what covers the stage while the project cannot be edited.
import { useState, type RefObject } from 'react';
import { useTranslation } from 'react-i18next';
import type { BlockEditor } from '../../blocks/editor/block_editor';
import type { DebugRunState } from '../../core/block_debug/debug_run';
import type { UiLocale } from '../../core/locale/locale';
import type { ProjectBuildTarget } from '../../core/source_mode/board_header';
import type { Diagnostic } from '../../core/source_mode/diagnostics';
import type { SourceMode, SourceRecord } from '../../core/source_mode/record';
import type { SkinId } from '../../core/workspace/skins';
import type { WorkspaceInspection } from '../../core/workspace/inspect';

import { DebugPanel } from '../block_debug/debug_panel';
import { ModeTabs, SketchPane } from '../source/sketch_pane';
import type { Reveal } from '../source/source_editor';
import { Workbench, type WorkbenchHandle } from '../source/workbench';
import { BlockDock, ToolboxSearch } from './block_search';
import { BlockStage, type CodeResult } from './block_stage';
import { FlyoutHeader } from './flyout_header';
import { LargeLoadProgress, type LargeLoad } from './large_load_progress';
import { NoticeView, type Notice, type NoticeKind } from './notices';
import { ProtectionScreen } from './protection_screen';
import type { BoardText } from '../../core/board_text/board_text';

// One empty list for every render: the source editor sets its marks again whenever the list changes.
const k_no_log_diagnostics: readonly Diagnostic[] = [];

export function WorkspaceStage({
  projectPath,
  projectName,
  stageWidth,
  editor,
  liveEditor,
  sourceRecord,
  workbench,
  fullBoard,
  toolbox,
  onCode,
  onEditor,
  blocked,
  largeLoad,
  loadFailed,
  protection,
  dark,
  unsaved,
  target,
  reveal,
  debugRun,
  blockLocale,
  skin,
  notice,
  notify,
  onModeSwitch,
  onSave,
  onBuild,
  onTarget,
  onAi,
  onRecheck,
  onOpenLibraries,
  onCancelLargeLoad,
}: {
  projectPath: string;
  projectName: string;
  stageWidth: number;
  editor: RefObject<BlockEditor | null>;
  liveEditor: BlockEditor | null;
  sourceRecord: SourceRecord | null;
  workbench: RefObject<WorkbenchHandle | null>;
  fullBoard: BoardText | null;
  toolbox: (locale: UiLocale) => string;
  onCode: (result: CodeResult) => void;
  onEditor: (editor: BlockEditor | null, restored?: boolean) => void;
  /** Protection or a failed load. */
  blocked: boolean;
  largeLoad: LargeLoad | null;
  loadFailed: boolean;
  protection: WorkspaceInspection | null;
  dark: boolean;
  unsaved: boolean;
  target: ProjectBuildTarget;
  reveal: Reveal | null;
  debugRun: DebugRunState;
  blockLocale: UiLocale;
  skin: SkinId;
  notice: Notice | null;
  notify: (message: string, kind: NoticeKind) => void;
  /** Called after the stage shows its main file again. */
  onModeSwitch: (next: SourceMode) => void;
  onSave: () => void;
  onBuild: () => void;
  onTarget: (fqbn: string, packageId?: string) => void;
  onAi: () => void;
  onRecheck: () => void;
  onOpenLibraries: () => void;
  onCancelLargeLoad: () => void;
}) {
  const { t } = useTranslation();
  
  const [stageFrame, setStageFrame] = useState<HTMLDivElement | null>(null);
  const [fileOpen, setFileOpen] = useState(false);
  const sourceMode = sourceRecord?.mode ?? 'blocks';
  return (
    <div ref={setStageFrame} className={`stage-frame${sourceMode === 'source' ? ' source-active' : ''}`}>
      <Workbench ref={workbench} projectPath={projectPath} stageWidth={stageWidth} disabled={blocked || largeLoad !== null} dark={dark} onBuild={onBuild} onActive={setFileOpen} />
      <BlockStage board={fullBoard} toolbox={toolbox} label={t('editor:blockDock.title')} onCode={onCode} onReady={onEditor} />
      <DebugPanel
        state={debugRun}
        locate={(blockId) => editor.current?.workspace.centerOnBlock(blockId)}
        label={(blockId) => editor.current?.workspace.getBlockById(blockId)?.toString() ?? blockId}
      />
      <div className="stage-corner">
        {sourceMode !== 'source' && !blocked && (
          <button type="button" className="button" title={t('editor:workspaceStage.aiAssistant')} data-zarn-role="ai-open" onClick={onAi}>
            AI
          </button>
        )}
        {!fileOpen && (
          <ModeTabs
            editor={liveEditor}
            mode={sourceMode}
            disabled={blocked || largeLoad !== null}
            onSwitch={(next) => {
              workbench.current?.showMain();
              onModeSwitch(next);
            }}
            notify={notify}
          />
        )}
      </div>
      {sourceMode === 'source' && liveEditor && sourceRecord && (
        <SketchPane
          editor={liveEditor}
          record={sourceRecord}
          readOnly={blocked || largeLoad !== null}
          unsaved={unsaved}
          dark={dark}
          target={target}
          diagnostics={k_no_log_diagnostics}
          reveal={reveal}
          onSave={onSave}
          onBuild={onBuild}
          onTarget={onTarget}
          notify={notify}
        />
      )}
      {/* The block tools stay out of the source editor's way. */}
      <ToolboxSearch editor={liveEditor} locale={blockLocale} disabled={blocked || sourceMode === 'source'} />
      <FlyoutHeader editor={liveEditor} stage={stageFrame} hidden={blocked || sourceMode === 'source'} />
      <BlockDock editor={liveEditor} locale={blockLocale} skin={skin} disabled={blocked || sourceMode === 'source'} notify={(text, kind) => notify(text, kind)} />
      {/* Over the editing surface, never over the console dock's last lines. */}
      <NoticeView notice={notice} />
      {protection && (
        <ProtectionScreen
          inspection={protection}
          projectName={projectName}
          projectPath={projectPath}
          onRecheck={onRecheck}
          onOpenLibraries={onOpenLibraries}
          notify={(text, kind) => notify(text, kind)}
        />
      )}
      {largeLoad && <LargeLoadProgress progress={largeLoad} onCancel={onCancelLargeLoad} />}
      {loadFailed && (
        <p className="load-failure notice error" role="alert">
          {t(
            'editor:workspaceStage.theProjectDataCannotBe',
          )}
        </p>
      )}
    </div>
  );
}
