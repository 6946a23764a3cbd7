// The Import tab: block packages of the open project and Arduino library ZIPs, each picked file a queue
// item that is checked and imported in order (a failed item never stops the queue).
import { useState } from 'react';
import { invoke } from '../../bridge/ipc';
import { file_dialogs } from '../app/folder_browser';
import { error_text } from '../../core/commands/error_text';
import {
  arduino_import_toast,
  block_package_import_toast,
  dialog_failure_item,
  finished_item,
  queue_counts,
  queue_items,
  with_run,
  type ImportItem,
  type ImportKind,
} from '../../core/libraries/import_queue';
import { MigrationPreview, useMigrationPreview, type BlockPackageImporter } from './block_package_import';
import type { ManagerTools } from './manager_tools';

function status_text(item: ImportItem, t: ManagerTools['t']): string {
  switch (item.status) {
    case 'pending':
      return t('libraries:importTab.waiting');
    case 'running':
      return t('libraries:importTab.working');
    case 'success':
      return t('libraries:importTab.succeeded');
    case 'failed':
      return t('libraries:importTab.failed');
    default:
      return t('libraries:importTab.skipped');
  }
}

type Outcome = { ok: true; summary: string } | { skipped: true; summary: string };

// The picker's file types of each kind, named in the page's language.
const k_file_filters: Record<ImportKind, { name: string; extensions: string[] }> = {
  'block-package': { name: 'libraries:importTab.zarnLibraryPackages', extensions: ['zip', 'json'] },
  'arduino-zip': { name: 'libraries:importTab.arduinoLibraryZip', extensions: ['zip'] },
};

/** The local import queue: each item's state, and a failure's details with its reason to copy. */
function ImportQueue({ items, tools, onClear }: { items: ImportItem[]; tools: ManagerTools; onClear: () => void }) {
  const { t, notify, blocked } = tools;
  const counts = queue_counts(items);
  const copy = async (text: string) => {
    try {
      await navigator.clipboard.writeText(text);
      notify(t('libraries:importTab.reasonCopied'), 'success');
    } catch (error) {
      notify(t('libraries:importTab.copyFailed') + error_text(error), 'error');
    }
  };
  return (
    <div data-zarn-role="library-import-queue">
      <h4>{t('libraries:importTab.localImportQueue')}</h4>
      <p className="muted">
        {t('libraries:importTab.succeededFailedTotal', { success: counts.success, failed: counts.failed, total: counts.total })}{' '}
        <button type="button" className="button" disabled={blocked} onClick={onClear}>
          {t('libraries:importTab.clearResults')}
        </button>
      </p>
      <ul className="plain-list">
        {items.map((item) => (
          <li key={item.id} data-zarn-role="library-import-item" data-zarn-status={item.status}>
            <strong>{item.label}</strong> <span className="badge">{status_text(item, t)}</span> <span className="muted">{item.summary}</span>
            {item.status === 'failed' && (
              <details>
                <summary>{t('libraries:importTab.details')}</summary>
                {item.details.map((line, index) => (
                  <p key={index} className="muted">
                    {line}
                  </p>
                ))}
                <pre>{item.rawError}</pre>
                <button type="button" className="button" onClick={() => void copy(item.rawError)}>
                  {t('libraries:importTab.copy')}
                </button>
              </details>
            )}
          </li>
        ))}
      </ul>
    </div>
  );
}

export function ImportTab({
  tools,
  projectOpen,
  blockPackageImport,
  onAllImported,
}: {
  tools: ManagerTools;
  projectOpen: boolean;
  /** The open project's block package import, which migrates the project with the package. */
  blockPackageImport?: BlockPackageImporter;
  /** A block package queue ended with every item imported. */
  onAllImported: () => void;
}) {
  const { t, notify, run, blocked, blockedTitle, reloadArduino, reloadBoard } = tools;
  const [items, setItems] = useState<ImportItem[]>([]);
  const preview = useMigrationPreview();

  const pick_files = async (kind: ImportKind): Promise<ImportItem[] | null> => {
    try {
      const filter = k_file_filters[kind];
      const chosen = await file_dialogs.open({ multiple: true, filters: [{ ...filter, name: t(filter.name) }] });
      const paths = chosen === null ? [] : Array.isArray(chosen) ? chosen : [chosen];
      return queue_items(kind, paths, t('libraries:importTab.unnamedItem'));
    } catch (error) {
      const failure = dialog_failure_item(kind, error, t('libraries:importTab.unnamedItem'));
      setItems((previous) => with_run(previous, [failure]));
      notify(t('libraries:importTab.couldNotOpenTheFile') + error_text(error), 'error');
      return null;
    }
  };

  /** Runs each item through `work` in order, showing it as it goes. */
  const process = async (queue: ImportItem[], step: (patch: { current: number; label: string; stage?: string }) => void, stage: string, work: (item: ImportItem) => Promise<Outcome>) => {
    const done: ImportItem[] = [];
    for (const [index, item] of queue.entries()) {
      step({ current: index + 1, label: item.label, stage });
      const shown = [...done, { ...item, status: 'running' as const }, ...queue.slice(index + 1)];
      setItems((previous) => with_run(previous, shown));
      try {
        done.push(finished_item(item, await work(item)));
      } catch (error) {
        done.push(finished_item(item, { ok: false, error }));
      }
    }
    if (tools.alive()) setItems((previous) => with_run(previous, done));
    return done;
  };

  const importBlockPackages = async (importer: BlockPackageImporter) => {
    const queue = await pick_files('block-package');
    if (!queue || queue.length === 0) return;
    setItems((previous) => with_run(previous, queue));
    const checking = t('libraries:importTab.checkingTheZarnBlockPackage');
    await run({ kind: 'block-import', label: t('libraries:importTab.importZarnBlockPackages'), stage: checking, total: queue.length }, async (step) => {
      let migrated = false;
      const done = await process(queue, step, checking, async (item) => {
        const result = await importer.importPackage(item.path, { onStage: (stage) => step({ stage }), confirm: preview.ask });
        migrated ||= result.result?.projectMigrated === true;
        return result.status === 'skipped' ? { skipped: true, summary: result.summary } : { ok: true, summary: result.summary };
      });
      const result = queue_counts(done);
      if (result.success > 0) {
        step({ stage: t('libraries:importTab.refreshingBlockLibraries') });
        // A failed refresh leaves the imports as they are.
        await reloadBoard();
        importer.onImported(migrated);
      }
      if (!tools.alive()) return;
      notify(block_package_import_toast(result, t), result.failed > 0 ? 'error' : 'success');
      if (result.failed === 0 && result.skipped === 0) onAllImported();
    });
  };

  const importArduino = async () => {
    const queue = await pick_files('arduino-zip');
    if (!queue || queue.length === 0) return;
    setItems((previous) => with_run(previous, queue));
    await run({ kind: 'arduino-import', label: t('libraries:importTab.importArduinoZips'), stage: t('libraries:importTab.checkingAndInstalling'), total: queue.length }, async (step) => {
      const done = await process(queue, step, t('libraries:importTab.checkingAndInstalling'), async (item) => {
        await invoke<string>('install_arduino_library_zip', { path: item.path });
        return { ok: true, summary: t('libraries:importTab.qualityCheckPassedImported') };
      });
      const result = queue_counts(done);
      if (result.success > 0) await reloadArduino();
      if (tools.alive()) notify(arduino_import_toast(result, t), result.failed > 0 ? 'error' : 'success');
    });
  };


  return (
    <section data-zarn-role="library-import">
      <div className="library-notice">
        <strong>{t('libraries:importTab.automaticQualityCheckBeforeImport')}</strong>
        <p className="muted">{t('libraries:importTab.everyImportedPackagePassesA')}</p>
        <p className="muted">{t('libraries:importTab.aLocalStaticCheckIs')}</p>
      </div>
      <h3>{t('libraries:importTab.thirdPartyZarnBlockLibraries')}</h3>
      {!projectOpen && (
        <p className="muted">
          {t(
            'libraries:importTab.importingAZarnBlockPackage',
          )}
        </p>
      )}
      <button
        type="button"
        className="button primary"
        data-zarn-role="library-import-block-packages"
        disabled={blocked || !projectOpen || !blockPackageImport}
        title={blockedTitle}
        onClick={() => blockPackageImport && void importBlockPackages(blockPackageImport)}
      >
        {t('libraries:importTab.importBlockPackages')}
      </button>
      <MigrationPreview question={preview.question} />
      <h3>{t('libraries:importTab.arduinoSourceLibraries')}</h3>
      <button type="button" className="button primary" data-zarn-role="library-import-arduino-zip" disabled={blocked} title={blockedTitle} onClick={() => void importArduino()}>
        {t('libraries:importTab.importArduinoLibraryZip')}
      </button>
      {items.length > 0 && <ImportQueue items={items} tools={tools} onClear={() => setItems([])} />}
    </section>
  );
}
