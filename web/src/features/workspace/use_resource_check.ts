// The live resource preflight of the shown blocks: checked again after every change of the blocks, the
// board, its options or packages, and once more before a build.
import { useEffect, useRef, useState } from 'react';
import { preflightBlocks } from '../../blocks/editor/block_editor';
import { evaluation_options, ResourceCheck } from '../../core/boards/resources/resource_check';
import type { ResourcePreflightReport } from '../../core/boards/resources/resource_preflight';
import type { CodeResult } from './block_stage';
import type { PackagePreload } from './package_preload';
import type { WorkspaceState } from './workspace_state';
import { text_of_board } from '../../core/board_text/board_text';

export function useResourceCheck(
  ws: WorkspaceState,
  {
    code,
    packages,
    workspaceText,
    openHealth,
  }: {
    /** The last regenerated sketch: each follows a workspace change. */
    code: CodeResult;
    packages: PackagePreload | null;
    workspaceText: () => string | null;
    openHealth: () => void;
  },
) {
  const { editor, english } = ws;
  const { board, packageId, fullBoard } = ws.target;
  const boards = ws.target.hardware.availableBoards;
  // The check reads the page's current values through a ref.
  const options = () => evaluation_options(boards, text_of_board(board), packageId, packages?.claimCatalog ?? []);
  const env = useRef({ fqbn: text_of_board(fullBoard), english, workspaceText, options, openHealth });
  env.current = { fqbn: text_of_board(fullBoard), english, workspaceText, options, openHealth };
  const [resourceCheck] = useState(
    () =>
      new ResourceCheck({
        blocks: () => (editor.current ? preflightBlocks(editor.current.workspace) : []),
        options: () => env.current.options(),
        workspaceJson: () => env.current.workspaceText(),
        fqbn: () => env.current.fqbn,
        code: () => editor.current?.code() ?? '',
        english: () => env.current.english,
        openHealth: () => env.current.openHealth(),
      }),
  );
  const [resourceReport, setResourceReport] = useState<ResourcePreflightReport | null>(null);
  useEffect(() => {
    const stop = resourceCheck.subscribe(() => setResourceReport(resourceCheck.report()));
    return () => {
      stop();
      resourceCheck.dispose();
    };
  }, [resourceCheck]);
  // Every regenerated sketch follows a workspace change; a board or option change counts too.
  useEffect(() => resourceCheck.edited(), [code, fullBoard, packages, boards, resourceCheck]);
  return { resourceCheck, resourceReport };
}
