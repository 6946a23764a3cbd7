// The library operations of the panel over the bridge and the running editor: the core's commands,
// the candidate compile, the editor's package reload, and what the editor shows of a package.
import * as Blockly from 'blockly/core';

import { invoke, listen } from '../../bridge/ipc';
import { file_dialogs } from '../app/folder_browser';
import { t } from '../../i18n/i18n';
import { compile_candidate } from '../../core/ai/agent/candidate_compile';
import type { LibraryPorts, LibraryTarget } from '../../core/ai/library/library_host';
import { new_run_id } from '../../core/build_run/build_input';
import { packageRuntime } from '../../blocks/packages/package_runtime';
import type { BlockCatalog } from '../../blocks/editor/block_catalogue';
import { k_packages_reload_event, loaded_inventory } from '../workspace/package_preload';
import { board_base, text_of_board, type BoardText } from '../../core/board_text/board_text';

export interface PanelTarget {
  boardPackageId: string;
  coreVersion: string;
  optionsComplete: boolean;
}

/** The library target of the board, or null while its options or Core are not known. */
export function library_target(board: BoardText | null, target: PanelTarget): LibraryTarget | null {
  if (!target.optionsComplete || target.coreVersion === '' || board === null) return null;
  return { fqbn: text_of_board(board), board: board_base(board), architecture: board.architecture, boardPackageId: target.boardPackageId, coreVersion: target.coreVersion };
}

const catalogue = () => (window as unknown as { ZARN_BLOCK_CATALOG?: BlockCatalog }).ZARN_BLOCK_CATALOG?.blocks ?? [];

/** Whether the page's catalogue lists `type` as a block of the library `packageId`. */
export const catalogued_in = (packageId: string, type: string) => catalogue().some((entry) => entry.type === type && entry.library_id === packageId);

// The board's loaded block libraries, kept under its base ("package:architecture:board").
const loaded_of = (board: BoardText | null) => loaded_inventory(board === null ? '' : board_base(board));

/** The ports of the board; compiles report their steps through `step`. */
export function library_ports(board: BoardText | null, target: PanelTarget, step: (text: string) => void): LibraryPorts {
  const fqbn = text_of_board(board);
  return {
    invoke: (command, args) => invoke(command, args),
    compile: (source, token, signal) =>
      compile_candidate(
        { invoke: (command, args) => invoke(command, args), listen: (event, handler) => listen(event, handler) },
        { code: source, sourceMapJson: '', target: { fqbn, ...target }, candidateId: new_run_id(), projectPath: null, captureFirmware: false, libraryToken: token, signal, step },
      ),
    reload: () => window.dispatchEvent(new CustomEvent(k_packages_reload_event)),
    loaded: (packageId, contentSha256, types) =>
      loaded_of(board).some((item) => item.packageId === packageId && item.contentSha256 === contentSha256) &&
      types.every((type) => Blockly.Blocks[type] !== undefined && packageRuntime().generates(type) && catalogued_in(packageId, type)),
    gone: (packageId, types) =>
      !loaded_of(board).some((item) => item.packageId === packageId) &&
      !catalogue().some((entry) => entry.library_id === packageId || types.includes(entry.type)),
    taken: (type) => Blockly.Blocks[type] !== undefined,
    wait: (ms) => new Promise((resolve) => setTimeout(resolve, ms)),
    save: (defaultName) => file_dialogs.save({ defaultPath: defaultName, filters: [{ name: t('editor:libraryPorts.zarnBlockLibrary'), extensions: ['zip'] }] }),
  };
}

/** The content SHA-256 of the loaded library `packageId` of the board, or null. */
export function loaded_content(board: BoardText | null, packageId: string): string | null {
  return loaded_of(board).find((item) => item.packageId === packageId)?.contentSha256 ?? null;
}

/** The sorted [package id, content SHA-256] pairs of the board's loaded libraries, but `except`, as JSON. */
export function loaded_library_pairs(board: BoardText | null, except?: string): string {
  const pairs = loaded_of(board)
    .filter((item) => item.packageId !== except)
    .map((item) => [item.packageId, item.contentSha256]);
  return JSON.stringify(pairs.sort((a, b) => (a[0] < b[0] ? -1 : a[0] > b[0] ? 1 : 0)));
}

/** The identity of the board's loaded libraries other than `packageId`. */
export const other_libraries = (board: BoardText | null, packageId: string) => loaded_library_pairs(board, packageId);
