// The pin preflight of the shown blocks against the board's pin names and options.
import { useCallback, useEffect, useState, type RefObject } from 'react';
import { preflightBlocks } from '../../blocks/editor/block_editor';
import type { BlockEditor } from '../../blocks/editor/block_editor';
import { run_pin_preflight, type PreflightReport } from '../../core/boards/pin_preflight';
import { useBoardPinLists } from '../boards/pin_aliases';
import { text_of_board, type BoardText } from '../../core/board_text/board_text';

export function usePinPreflight(editor: RefObject<BlockEditor | null>, board: string, fullBoard: BoardText | null, displayOptions: Record<string, string>) {
  const [pinReport, setPinReport] = useState<PreflightReport | null>(null);
  const boardPinLists = useBoardPinLists(board, text_of_board(fullBoard));
  const preflight = useCallback(
    (generated: string) =>
      editor.current
        ? run_pin_preflight({
            blocks: preflightBlocks(editor.current.workspace),
            board: fullBoard,
            boards: boardPinLists,
            options: displayOptions,
            code: generated,
          })
        : null,
    [fullBoard, boardPinLists, displayOptions],
  );
  // Names the installed core adds may arrive after the last change: check the pins again with them.
  useEffect(() => {
    setPinReport(preflight(editor.current?.code() ?? ''));
  }, [boardPinLists]);
  return { pinReport, setPinReport, boardPinLists, preflight };
}
