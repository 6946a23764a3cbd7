// The library manager's import of block packages: each chosen package (a ZIP or its library.json) is
// installed together with the open project, an upgrade after the user confirmed its preview.
import { useState } from 'react';

import { invoke } from '../../bridge/ipc';
import { dialogs as native_dialogs } from '../../bridge/shell';
import { useBilingual } from '../../i18n/i18n';
import { useHardware } from '../boards/hardware_context';
import { import_block_package } from '../../core/block_packages/package_import';

export interface BlockPackageImportProps {
  board: string;
  boardPackageId: string;
  projectPath: string;
  /** The open project's Blockly JSON; none without one. */
  readWorkspace?: () => string;
  createCheckpoint?: (workspaceJson: string) => Promise<string>;
  notify: (text: string, kind: 'success' | 'error') => void;
  /** A package was installed; `projectMigrated` when the project file was rewritten. */
  onImported: (projectMigrated: boolean) => void;
}

interface Question {
  title: string;
  text: string;
  accept: string;
  decline: string;
  answer: (accepted: boolean) => void;
}

export function BlockPackageImport(props: BlockPackageImportProps) {
  const { pick } = useBilingual();
  const { reloadLibraries } = useHardware();
  const [stage, setStage] = useState<string | null>(null);
  // The upgrade preview, shown inside the library manager so that it stands above the manager's dialog.
  const [question, setQuestion] = useState<Question | null>(null);
  const ask = (preview: Omit<Question, 'answer'>) =>
    new Promise<boolean>((resolve) =>
      setQuestion({
        ...preview,
        answer: (accepted) => {
          setQuestion(null);
          resolve(accepted);
        },
      }),
    );

  const importPackages = async () => {
    const chosen = await native_dialogs.open({ multiple: true, filters: [{ name: pick('积木包', 'Block package'), extensions: ['zip', 'json'] }] });
    const paths = chosen === null ? [] : Array.isArray(chosen) ? chosen : [chosen];
    for (const path of paths) {
      setStage(pick('正在准备积木包', 'Preparing the block package'));
      try {
        const done = await import_block_package(path, {
          invoke,
          board: props.board,
          boardPackageId: props.boardPackageId,
          projectPath: props.projectPath,
          readWorkspace: props.readWorkspace,
          createCheckpoint: props.createCheckpoint,
          confirm: ask,
          onStage: setStage,
        });
        props.notify(done.summary, 'success');
        if (done.status === 'success') {
          // The list shows the new version; a failed refresh leaves the import as it is.
          await reloadLibraries(props.board, props.boardPackageId).catch(() => undefined);
          props.onImported(done.result?.projectMigrated === true);
        }
      } catch (error) {
        props.notify(pick('积木包导入失败：', 'Block package import failed: ') + (error instanceof Error ? error.message : String(error)), 'error');
      }
    }
    setStage(null);
  };

  return (
    <>
      <button type="button" className="button" data-zarn-role="library-import-block-packages" disabled={stage !== null} onClick={() => void importPackages()}>
        {pick('导入积木包', 'Import block packages')}
      </button>
      {stage && <p className="muted" data-zarn-role="block-package-import-stage">{stage}…</p>}
      {question && (
        <div role="dialog" aria-modal="true" aria-labelledby="zarn-block-package-preview-title" className="dialog dialog-warning" data-zarn-role="block-package-migration-preview">
          <h2 id="zarn-block-package-preview-title">{question.title}</h2>
          <pre className="dialog-message">{question.text}</pre>
          <div className="dialog-actions">
            <button type="button" className="button" onClick={() => question.answer(false)}>
              {question.decline}
            </button>
            <button type="button" className="button primary" onClick={() => question.answer(true)}>
              {question.accept}
            </button>
          </div>
        </div>
      )}
    </>
  );
}
