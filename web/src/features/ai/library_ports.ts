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
import { base_of_board_text, board_base, parse_board_text } from '../../core/board_text/board_text';

export interface PanelTarget {
  boardPackageId: string;
  coreVersion: string;
  optionsComplete: boolean;
}

/** The library target of the board, or null while its options or Core are not known. */
export function library_target(fqbn: string, target: PanelTarget): LibraryTarget | null {
  const board = parse_board_text(fqbn);
  if (!target.optionsComplete || target.coreVersion === '' || board === null) return null;
  return { fqbn, board: board_base(board), architecture: board.architecture, boardPackageId: target.boardPackageId, coreVersion: target.coreVersion };
}

const catalogue = () => (window as unknown as { ZARN_BLOCK_CATALOG?: BlockCatalog }).ZARN_BLOCK_CATALOG?.blocks ?? [];

/** Whether the page's catalogue lists `type` as a block of the library `packageId`. */
export const catalogued_in = (packageId: string, type: string) => catalogue().some((entry) => entry.type === type && entry.library_id === packageId);

/** The ports of the board `fqbn`; compiles report their steps through `step`. */
export function library_ports(fqbn: string, target: PanelTarget, step: (text: string) => void): LibraryPorts {
  const board = base_of_board_text(fqbn);
  return {
    invoke: (command, args) => invoke(command, args),
    compile: (source, token, signal) =>
      compile_candidate(
        { invoke: (command, args) => invoke(command, args), listen: (event, handler) => listen(event, handler) },
        { code: source, sourceMapJson: '', target: { fqbn, ...target }, candidateId: new_run_id(), projectPath: null, captureFirmware: false, libraryToken: token, signal, step },
      ),
    reload: () => window.dispatchEvent(new CustomEvent(k_packages_reload_event)),
    loaded: (packageId, contentSha256, types) =>
      loaded_inventory(board).some((item) => item.packageId === packageId && item.contentSha256 === contentSha256) &&
      types.every((type) => Blockly.Blocks[type] !== undefined && packageRuntime().generates(type) && catalogued_in(packageId, type)),
    gone: (packageId, types) =>
      !loaded_inventory(board).some((item) => item.packageId === packageId) &&
      !catalogue().some((entry) => entry.library_id === packageId || types.includes(entry.type)),
    taken: (type) => Blockly.Blocks[type] !== undefined,
    wait: (ms) => new Promise((resolve) => setTimeout(resolve, ms)),
    save: (defaultName) => file_dialogs.save({ defaultPath: defaultName, filters: [{ name: t('editor:libraryPorts.zarnBlockLibrary'), extensions: ['zip'] }] }),
  };
}

/** The content SHA-256 of the loaded library `packageId` of the board, or null. */
export function loaded_content(fqbn: string, packageId: string): string | null {
  return loaded_inventory(base_of_board_text(fqbn)).find((item) => item.packageId === packageId)?.contentSha256 ?? null;
}

/** The sorted [package id, content SHA-256] pairs of the board's loaded libraries, but `except`, as JSON. */
export function loaded_library_pairs(fqbn: string, except?: string): string {
  const pairs = loaded_inventory(base_of_board_text(fqbn))
    .filter((item) => item.packageId !== except)
    .map((item) => [item.packageId, item.contentSha256]);
  return JSON.stringify(pairs.sort((a, b) => (a[0] < b[0] ? -1 : a[0] > b[0] ? 1 : 0)));
}

/** The identity of the board's loaded libraries other than `packageId`. */
export const other_libraries = (fqbn: string, packageId: string) => loaded_library_pairs(fqbn, packageId);
