// The project page as one typed object: the workspace state and each part's hook, made in order by
// `useWorkspacePage` and read whole by the header, the stage with its docks, and the dialogs.
import * as Blockly from 'blockly/core';
import { useCallback, useRef, useState } from 'react';

import { toolboxXml } from '../../blocks/catalogue';
import type { AiIntent } from '../../core/ai/intent';
import { text_of_board } from '../../core/board_text/board_text';
import type { UiLocale } from '../../core/locale/locale';
import type { ProjectBuildTarget } from '../../core/source_mode/board_header';
import type { ReceiverSlot } from '../../core/project_open/open_queue';
import { k_skin_key, type SkinId } from '../../core/workspace/skins';
import { write_setting } from '../../storage';
import { useTheme } from '../../theme';
import type { OpenOptions } from '../app/open_options';
import { skin_name } from '../settings/skin_cards';
import { plain_sketch, useSourceRecord } from '../source/sketch_pane';
import type { Reveal } from '../source/source_editor';
import { source_store } from '../source/source_store';
import type { WorkbenchHandle } from '../source/workbench';
import { storedSkin, useBlockLocale, type CodeResult } from './block_stage';
import { useBlockPackages } from './use_block_packages';
import { useDockLayout } from './use_dock_layout';
import { useDraftActions } from './use_draft_actions';
import { useLeaveGuard, type LeaveGuard } from './use_leave_guard';
import { usePinPreflight } from './use_pin_preflight';
import { useProjectBuilds } from './use_project_builds';
import { useProjectSession } from './use_project_session';
import { useRestores } from './use_restores';
import { useWorkspaceState, type WorkspaceState } from './workspace_state';

/** The block skin and the page's colour theme the editor draws with. */
function useBlockLooks(ws: WorkspaceState) {
  const { resolvedTheme } = useTheme();
  const [skin, setSkin] = useState<SkinId>(storedSkin);
  // Every built-in skin uses the same renderer: a change only applies the new theme.
  const chooseSkin = (next: SkinId) => {
    write_setting(k_skin_key, next);
    setSkin(next);
    ws.editor.current?.setTheme(next, resolvedTheme);
    ws.notify(ws.t('editor:workspace.blockSkinChangedTo', { skinName: skin_name(next, ws.t) }), 'success');
  };
  return { skin, chooseSkin, dark: resolvedTheme === 'dark' };
}

/** The sketch generated from the blocks, kept in the source store and checked by the pin preflight. */
function useGeneratedCode(ws: WorkspaceState, pins: ReturnType<typeof usePinPreflight>) {
  const { editor } = ws;
  const { preflight, setPinReport } = pins;
  const [code, setCodeResult] = useState<CodeResult>({ code: '' });
  const setCode = useCallback(
    (result: CodeResult) => {
      setCodeResult(result);
      if ('code' in result && editor.current) {
        try {
          source_store(editor.current.workspace).sync(plain_sketch(result.code));
        } catch (error) {
          console.error('[Workspace] Source sync failed', error);
        }
      }
      setPinReport(preflight('code' in result ? result.code : ''));
    },
    [preflight],
  );
  return { code, setCode };
}

/** Which of the page's dialogs are open. */
function useDialogsOpen() {
  const [settingsOpen, setSettingsOpen] = useState(false);
  const [librariesOpen, setLibrariesOpen] = useState(false);
  const [checkpointsOpen, setCheckpointsOpen] = useState(false);
  const [lastWorkingOpen, setLastWorkingOpen] = useState(false);
  const [exportDialog, setExportDialog] = useState<'diagnostic' | 'acceptance' | null>(null);
  return { settingsOpen, setSettingsOpen, librariesOpen, setLibrariesOpen, checkpointsOpen, setCheckpointsOpen, lastWorkingOpen, setLastWorkingOpen, exportDialog, setExportDialog };
}

export interface WorkspaceProps {
  projectPath: string;
  openOptions: OpenOptions;
  requests: ReceiverSlot<LeaveGuard>;
  onBack: () => void;
  /** Opens another project; the leave check has already passed. */
  onOpenProject: (path: string, options?: OpenOptions) => void;
}

export function useWorkspacePage({ projectPath, openOptions, requests, onOpenProject }: WorkspaceProps) {
  const ws = useWorkspaceState(projectPath, openOptions);
  const { editor, liveEditor } = ws;
  const { board, packageId, fullBoard, coreId, displayOptions, hardware, optionsState } = ws.target;
  const [aiIntent, setAiIntent] = useState<AiIntent | null>(null);
  const blockLocale: UiLocale = useBlockLocale();
  const looks = useBlockLooks(ws);
  const boardId = text_of_board(board);
  const pins = usePinPreflight(editor, boardId, fullBoard, displayOptions);
  const blockPackages = useBlockPackages(boardId, packageId, blockLocale);
  const { packages } = blockPackages;
  const workbench = useRef<WorkbenchHandle>(null);
  const session = useProjectSession(ws, blockPackages, workbench);
  const { code, setCode } = useGeneratedCode(ws, pins);
  const extensionsXml = packages?.fqbn === boardId ? packages.toolboxXml : '';
  const toolbox = useCallback((locale: UiLocale) => toolboxXml(board, locale, extensionsXml), [board, extensionsXml]);
  const sourceRecord = useSourceRecord(liveEditor);
  const sourceMode = sourceRecord?.mode ?? 'blocks';
  const layout = useDockLayout(aiIntent !== null && sourceRecord?.mode !== 'source');
  // The place a build log line asks the source editor to show.
  const [sourceReveal, setSourceReveal] = useState<Reveal | null>(null);
  const builds = useProjectBuilds(ws, { session, layout, pins, packages, code, sourceRecord, workbench, openAi: setAiIntent });
  const restores = useRestores(ws, session, builds.build.compiling);
  const draftActions = useDraftActions(ws, session, restores, onOpenProject);
  const leaveGuard = useLeaveGuard(ws, session, { restoring: restores.restoring, compiling: builds.build.compiling }, workbench, requests);
  const dialogs = useDialogsOpen();
  const locateBlock = (id: string) => {
    const workspace = editor.current?.workspace;
    const block = workspace?.getBlockById(id);
    if (!workspace || !block) return;
    workspace.centerOnBlock(id);
    // Focus makes the block the selected one; select() alone only draws it so.
    Blockly.getFocusManager().focusNode(block);
  };
  const buildTarget: ProjectBuildTarget = {
    board: boardId,
    boardPackageId: null,
    coreId,
    coreVersion: hardware.installedCoreVersions[coreId] ?? null,
    fqbn: text_of_board(fullBoard),
    options: hardware.resolvedBoardOptions,
    optionsComplete: optionsState === 'ready',
  };
  return {
    ws,
    ai: { intent: aiIntent, setIntent: setAiIntent },
    blockLocale,
    looks,
    pins,
    blockPackages,
    workbench,
    session,
    code,
    setCode,
    toolbox,
    sourceRecord,
    sourceMode,
    layout,
    sourceReveal,
    setSourceReveal,
    builds,
    restores,
    draftActions,
    leaveGuard,
    locateBlock,
    buildTarget,
    projectName: projectPath.split(/[\\/]/).pop() ?? projectPath,
    dialogs,
    onOpenProject,
  };
}

export type WorkspacePage = ReturnType<typeof useWorkspacePage>;
