// The board pin lists the pin preflight checks against, with the names the installed core's
// variant adds to the active board.
import { useEffect, useMemo, useState } from 'react';
import { enrich_board_record } from '../../core/boards/pin_aliases';
import type { BoardPinList } from '../../core/boards/pin_preflight';
import type { BoardRecord } from '../../core/boards/catalogue';
import { useHardware } from './hardware_context';

const pin_list = (board: BoardRecord): BoardPinList => ({
  name: board.name,
  fqbn: board.fqbn,
  board: board.parts,
  pins: board.pins,
  packageId: board.id,
  isCustom: board.is_custom === true,
});

/** The known boards' pin lists; the active board's pins carry the installed core's aliases once known. */
export function useBoardPinLists(board: string, fullFqbn: string): BoardPinList[] {
  const { availableBoards, pinAliases, schemaGeneration } = useHardware();
  const plain = useMemo(() => availableBoards.map(pin_list), [availableBoards]);
  const [lists, setLists] = useState(plain);
  useEffect(() => {
    setLists(plain);
    const record = availableBoards.find((candidate) => candidate.fqbn === board && !candidate.is_custom);
    if (!record) return;
    let live = true;
    pinAliases.lookup(fullFqbn).then(
      (catalogue) => {
        if (!live || !catalogue) return;
        const enriched = enrich_board_record(record, catalogue);
        if (enriched !== record) setLists(plain.map((list) => (list.fqbn === record.fqbn && !list.isCustom ? { ...list, pins: enriched.pins } : list)));
      },
      () => {},
    );
    return () => {
      live = false;
    };
  }, [board, fullFqbn, plain, availableBoards, pinAliases, schemaGeneration]);
  return lists;
}
