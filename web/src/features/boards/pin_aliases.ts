// The board pin lists the pin preflight checks against, with the names the installed core's
// variant adds to the active built-in board.
import { useEffect, useState } from 'react';
import { invoke } from '../../bridge/ipc';
import { system_boards } from '../../core/boards/catalogue';
import { PinAliasCache, enrich_board_record } from '../../core/boards/pin_aliases';
import type { BoardPinList } from '../../core/boards/pin_preflight';

const k_builtin_boards = system_boards();

const k_builtin_lists: BoardPinList[] = k_builtin_boards.map((board) => ({
  name: board.name,
  fqbn: board.fqbn,
  pins: board.pins,
  packageId: board.id,
  isCustom: false,
}));

/** The page's one alias cache; dropped whenever installed cores or the board list change. */
export const pagePinAliases = new PinAliasCache(
  (fqbn) => invoke<string>('get_installed_core_pin_aliases', { fqbn }),
  () => window.dispatchEvent(new Event('zarn-core-pin-alias-cache-invalidated')),
);

/** The built-in boards' pin lists; the active board's pins carry the installed core's aliases once known. */
export function useBoardPinLists(board: string, fullFqbn: string): BoardPinList[] {
  const [lists, setLists] = useState(k_builtin_lists);
  useEffect(() => {
    setLists(k_builtin_lists);
    const record = k_builtin_boards.find((candidate) => candidate.fqbn === board);
    if (!record) return;
    let live = true;
    pagePinAliases.lookup(fullFqbn).then(
      (catalogue) => {
        if (!live || !catalogue) return;
        const enriched = enrich_board_record(record, catalogue);
        if (enriched !== record) setLists(k_builtin_lists.map((list) => (list.fqbn === record.fqbn ? { ...list, pins: enriched.pins } : list)));
      },
      () => {},
    );
    return () => {
      live = false;
    };
  }, [board, fullFqbn]);
  return lists;
}
