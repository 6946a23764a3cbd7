// What every part of the project page reads: the project, its editor, the board it builds for, the
// interface language and the page's ways of telling the user. Made once per render and passed whole.
import { useEffect, useMemo, useRef, useState, type RefObject } from 'react';
import { useTranslation } from 'react-i18next';

import type { BlockEditor } from '../../blocks/editor/block_editor';
import { useDialogs } from '../../components/dialog';
import { board_platform, text_of_board, type BoardText } from '../../core/board_text/board_text';
import { fqbn_options, full_board } from '../../core/boards/board_options';
import { build_options_state } from '../../core/boards/hardware_state';
import { is_english, type Translate } from '../../i18n/i18n';
import type { OpenOptions } from '../app/open_options';
import { useHardware, type HardwareState } from '../boards/hardware_context';
import { useNotices, type NoticeKind } from './notices';

/** The board the project builds for, as the hardware context and its option reads stand. */
export interface WorkspaceTarget {
  hardware: HardwareState;
  /** The picked board without its options, as the hardware context decoded it; its text is made where it leaves. */
  board: BoardText | null;
  packageId: string;
  /** The board with the options the compiler gets, made from the picked board and the resolved options; its text is made where it leaves. */
  fullBoard: BoardText | null;
  /** The picked board's core, "package:architecture"; empty when no board is picked. */
  coreId: string;
  port: string | null;
  optionsState: ReturnType<typeof build_options_state>;
  /** Every option with its value once the menus are read; the project's chosen ones until then. */
  displayOptions: HardwareState['boardOptions'];
}

export interface WorkspaceState {
  projectPath: string;
  openOptions: OpenOptions;
  /** The block editor; `liveEditor` is the same as state, for what redraws when it comes or goes. */
  editor: RefObject<BlockEditor | null>;
  liveEditor: BlockEditor | null;
  setLiveEditor: (editor: BlockEditor | null) => void;
  target: WorkspaceTarget;
  t: Translate;
  english: boolean;
  notices: ReturnType<typeof useNotices>;
  notify: (message: string, kind: NoticeKind) => void;
  alert: (title: string, message: string) => Promise<void>;
}

export function useWorkspaceState(projectPath: string, openOptions: OpenOptions): WorkspaceState {
  const { t, i18n } = useTranslation();
  const dialogs = useDialogs();
  const notices = useNotices();
  const { show } = notices;
  useEffect(() => {
    if (openOptions.successNotice) show(openOptions.successNotice, 'success');
  }, [openOptions.successNotice, show]);
  const hardware = useHardware();
  const { activeBoardPackageId: packageId, boardOptions, setActiveBoard, setBoardOptions } = hardware;
  useEffect(() => {
    if (openOptions.forcedBoard === undefined) return;
    // A new project starts with the options its board names, not those of the project shown before.
    setActiveBoard(openOptions.forcedBoard, openOptions.forcedBoardPackageId);
    setBoardOptions(fqbn_options(openOptions.forcedBoard));
  }, [openOptions.forcedBoard, openOptions.forcedBoardPackageId, setActiveBoard, setBoardOptions]);
  const optionsState = build_options_state(hardware.boardOptionsStatus);
  const picked = hardware.board;
  const fullBoard = useSameBoard(full_board(picked, hardware.resolvedBoardOptions));
  const editor = useRef<BlockEditor | null>(null);
  const [liveEditor, setLiveEditor] = useState<BlockEditor | null>(null);
  return {
    projectPath,
    openOptions,
    editor,
    liveEditor,
    setLiveEditor,
    target: {
      hardware,
      board: picked,
      packageId,
      fullBoard,
      coreId: picked === null ? '' : board_platform(picked),
      port: hardware.activePort,
      optionsState,
      displayOptions: optionsState === 'ready' ? hardware.displayBoardOptions : boardOptions,
    },
    t,
    english: is_english(i18n.language),
    notices,
    notify: show,
    alert: (title, message) => dialogs.alert({ type: 'error', title, message }),
  };
}

// The board the page builds for stays the same object while its text stays, so what depends on it reruns
// only when the board or its options change.
function useSameBoard(board: BoardText | null): BoardText | null {
  const text = text_of_board(board);
  // Keyed by the text: a new object of the same board is the old one.
  return useMemo(() => board, [text]);
}
