// The open project's block package import as the Import tab runs it: each chosen package (a ZIP or its
// library.json) is installed together with the project, an upgrade only after the user confirmed its
// preview, which stands inside the library manager so that it shows above the manager's dialog.
import { useState } from 'react';
import { ConfirmActions } from '../../components/confirm_actions';
import { Modal } from '../../components/modal';

import type { PackageImportResult } from '../../core/block_packages/package_import';

export interface MigrationQuestion {
  title: string;
  text: string;
  accept: string;
  decline: string;
}

export interface BlockPackageImporter {
  importPackage: (path: string, hooks: { onStage: (stage: string) => void; confirm: (preview: MigrationQuestion) => Promise<boolean> }) => Promise<PackageImportResult>;
  /** Once a queue installed at least one package; `projectMigrated` when the project file was rewritten. */
  onImported: (projectMigrated: boolean) => void;
}

interface PendingQuestion extends MigrationQuestion {
  answer: (accepted: boolean) => void;
}

/** The preview shown while an import waits for the user's answer. */
export function useMigrationPreview() {
  const [question, setQuestion] = useState<PendingQuestion | null>(null);
  const ask = (preview: MigrationQuestion) =>
    new Promise<boolean>((resolve) =>
      setQuestion({
        ...preview,
        answer: (accepted) => {
          setQuestion(null);
          resolve(accepted);
        },
      }),
    );
  return { ask, question };
}

export function MigrationPreview({ question }: { question: PendingQuestion | null }) {
  if (!question) return null;
  return (
    <Modal label={question.title} onClose={() => question.answer(false)} backdropCloses={false} className="dialog-warning" role="block-package-migration-preview">
      <h2>{question.title}</h2>
      <pre className="dialog-message">{question.text}</pre>
      <ConfirmActions tone="warning" cancelLabel={question.decline} confirmLabel={question.accept} onCancel={() => question.answer(false)} onConfirm={() => question.answer(true)} />
    </Modal>
  );
}
