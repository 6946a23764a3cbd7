import type { Translate } from '../../i18n/i18n';
import { invoke } from '../../bridge/ipc';
import { import_block_package } from '../../core/block_packages/package_import';
import { checkpoint_input, type CapturedState } from '../../core/recovery/recovery_state';
import type { BlockPackageImporter } from '../libraries/block_package_import';
import { preloadBlockPackages, type PackagePreload } from './package_preload';

/** The open project's block package import: a migration reads its blocks and checkpoints it first. */
export function project_package_importer({
  board,
  packageId,
  projectPath,
  storedWorkspace,
  capture,
  t,
  onLoaded,
  onMigrated,
}: {
  board: string;
  packageId: string;
  projectPath: string;
  /** The stored blocks of a protected project, whose editor is empty. */
  storedWorkspace: string | undefined;
  capture: () => CapturedState | null;
  t: Translate;
  onLoaded: (packages: PackagePreload) => void;
  onMigrated: () => void;
}): BlockPackageImporter {
  return {
    importPackage: (path, hooks) =>
      import_block_package(path, {
        invoke,
        board,
        boardPackageId: packageId,
        projectPath,
        // Under protection the editor is empty: the stored blocks are what a migration reads.
        readWorkspace: () => storedWorkspace ?? capture()?.workspaceJson ?? '',
        createCheckpoint: async (workspaceJson) => {
          const state = capture();
          if (!state) throw new Error(t('editor:projectPackageImport.theProjectIsStillLoading'));
          const summary = await invoke<{ id: string }>('create_project_checkpoint', {
            input: { ...checkpoint_input(projectPath, 'before_package_migration', state), workspaceJson },
          });
          return summary.id;
        },
        t,
        ...hooks,
      }),
    onImported: (projectMigrated) => {
      // The project file now holds the migrated blocks: the editor takes them from there once
      // the new package's blocks are registered.
      void preloadBlockPackages(board, packageId).then((loaded) => {
        if (loaded) onLoaded(loaded);
        if (projectMigrated) onMigrated();
      });
    },
  };
}
