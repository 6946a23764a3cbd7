// The live resource preflight of the shown blocks: checked again after every change of the blocks, the
// board, its options or packages, and once more before a build.
import { useEffect, useRef, useState, type RefObject } from 'react';
import { preflightBlocks } from '../../blocks/editor/block_editor';
import type { BlockEditor } from '../../blocks/editor/block_editor';
import type { BoardRecord } from '../../core/boards/catalogue';
import { evaluation_options, ResourceCheck } from '../../core/boards/resources/resource_check';
import type { ResourcePreflightReport } from '../../core/boards/resources/resource_preflight';
import type { CodeResult } from './block_stage';
import type { PackagePreload } from './package_preload';

export function useResourceCheck({
  editor,
  code,
  board,
  packageId,
  fullFqbn,
  boards,
  packages,
  english,
  workspaceText,
  openHealth,
}: {
  editor: RefObject<BlockEditor | null>;
  /** The last regenerated sketch: each follows a workspace change. */
  code: CodeResult;
  board: string;
  packageId: string;
  fullFqbn: string;
  boards: BoardRecord[];
  packages: PackagePreload | null;
  english: boolean;
  workspaceText: () => string | null;
  openHealth: () => void;
}) {
  // The check reads the page's current values through a ref.
  const options = () => evaluation_options(boards, board, packageId, packages?.claimCatalog ?? []);
  const env = useRef({ fqbn: fullFqbn, english, workspaceText, options, openHealth });
  env.current = { fqbn: fullFqbn, english, workspaceText, options, openHealth };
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
  useEffect(() => resourceCheck.edited(), [code, fullFqbn, packages, boards, resourceCheck]);
  return { resourceCheck, resourceReport };
}
