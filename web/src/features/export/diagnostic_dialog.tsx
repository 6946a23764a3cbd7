// The project check and diagnostic bundle dialog: exports a redacted local ZIP of the project's
// evidence, and opens such a ZIP read-only to show its summary.
import { useTranslation } from 'react-i18next';
import { useState } from 'react';
import { invoke } from '../../bridge/ipc';
import { in_shell } from '../../bridge/shell';
import { file_dialogs } from '../app/folder_browser';
import { Modal } from '../../components/modal';
import { k_dialog_primary } from '../../components/dialog_focus';
import { core_status_text } from '../../core/export/core_status';
import { diagnostic_request, k_default_privacy, type ContentLevel, type DiagnosticPrivacy } from '../../core/export/diagnostic_request';
import { read_diagnostic_export, read_diagnostic_inspection, type DiagnosticExportResult, type DiagnosticInspection } from '../../core/export/export_answers';
import { bundle_path, default_bundle_name } from '../../core/export/export_names';
import { load_diagnostic_data, type ExportServices } from '../../core/export/export_sources';
import { summary_view, warning_view } from '../../core/export/bundle_view';

import { useExportRun } from './export_run';
import './export.css';

const k_levels: [ContentLevel, string][] = [
  ['full_project', 'health:diagnosticDialog.levels.fullProject'],
  ['generated_source_only', 'health:diagnosticDialog.levels.generatedSourceOnly'],
  ['no_source', 'health:diagnosticDialog.levels.noSource'],
];
const k_switches: [keyof DiagnosticPrivacy, string][] = [
  ['redactWifi', 'health:diagnosticDialog.privacy.redactWifi'],
  ['redactUsername', 'health:diagnosticDialog.privacy.redactUsername'],
  ['redactPaths', 'health:diagnosticDialog.privacy.redactPaths'],
  ['redactSerialContent', 'health:diagnosticDialog.privacy.redactSerialContent'],
];

type Tab = 'export' | 'inspect';

/** A bundle opened and checked on this computer: its summary, and its packaging notes. */
function InspectedBundle({ path, result, installedCores }: { path: string; result: DiagnosticInspection; installedCores: Readonly<Record<string, string>> | null }) {
  const { t } = useTranslation();
  const summary = summary_view(result.summary, t);
  return (
    <div className="export-result" data-zarn-role="diagnostic-inspected">
      <b>{t('health:diagnosticDialog.localCheckPassed')}</b>
      <code>{path}</code>
      <span>{`Schema v${result.schemaVersion} · ${result.includedFiles} ${t('health:diagnosticDialog.files')}`}</span>
      <div className="export-cards">
        <Card label={t('health:diagnosticDialog.board')} value={summary.board} />
        <Card label="Core" value={summary.core} />
        <Card label={t('health:diagnosticDialog.fullFqbn')} value={summary.fqbn} />
        <Card label="Flash" value={summary.flash} />
        <Card label={t('health:diagnosticDialog.coreStatus')} value={core_status_text(result.summary.core, summary.missingCore, installedCores, t)} />
        <Card label={t('health:diagnosticDialog.failureStage')} value={summary.failureStage} />
      </div>
      <span>{`${summary.sourceIncluded ? t('health:diagnosticDialog.theBundleIncludesSource') : t('health:diagnosticDialog.theBundleIncludesNoSource')} · ${summary.contentLevel}`}</span>
      <span>{t('health:diagnosticDialog.noNetworkUsedNotUploaded')}</span>
      {result.warnings.length > 0 && (
        <details>
          <summary>{t('health:diagnosticDialog.packagingNotes', { length: result.warnings.length })}</summary>
          <ul>
            {result.warnings.map((warning) => (
              <li key={warning}>{warning_view(warning, t)}</li>
            ))}
          </ul>
        </details>
      )}
    </div>
  );
}

export function DiagnosticDialog({
  services,
  language,
  installedCores,
  notify,
  onClose,
}: {
  /** Null when the application has no export data: only inspection works. */
  services: ExportServices | null;
  /** The interface language: the bundle carries a summary in it beside the Chinese one. */
  language: 'zh-CN' | 'en-US';
  installedCores: Readonly<Record<string, string>> | null;
  notify: (message: string, kind: 'success' | 'error' | 'info') => void;
  onClose: () => void;
}) {
  const { t } = useTranslation();
  const filter = [{ name: t('health:diagnosticDialog.zarnDiagnosticBundle'), extensions: ['zip'] }];
  const title = t('health:diagnosticDialog.projectCheckAndDiagnosticBundle');
  const [tab, setTab] = useState<Tab>(services ? 'export' : 'inspect');
  const [level, setLevel] = useState<ContentLevel>('no_source');
  const [privacy, setPrivacy] = useState<DiagnosticPrivacy>(k_default_privacy);
  const { running, failure, run } = useExportRun<Tab>();
  const busy = running !== null;
  const [exported, setExported] = useState<DiagnosticExportResult | null>(null);
  const [inspected, setInspected] = useState<{ path: string; result: DiagnosticInspection } | null>(null);

  if (!in_shell()) {
    return (
      <Modal label={title} onClose={onClose} role="diagnostic-dialog">
        <h2>{title}</h2>
        <p className="dialog-message">
          {t('health:diagnosticDialog.diagnosticBundlesWorkOnlyIn')}
        </p>
        <CloseRow onClose={onClose} busy={false} role="diagnostic-close" />
      </Modal>
    );
  }

  const exportBundle = () =>
    run('export', async () => {
      if (!services) return;
      const chosen = await file_dialogs.save({ title: t('health:diagnosticDialog.exportLocalDiagnosticBundle'), defaultPath: default_bundle_name(services.projectPath, t), filters: filter });
      const path = bundle_path(chosen);
      if (path === null) throw new Error(t('health:diagnosticDialog.chooseWhereToSaveThe'));
      const data = await load_diagnostic_data(services, t);
      const result = read_diagnostic_export(t, await invoke('export_diagnostic_bundle', { request: diagnostic_request(path, level, privacy, data), language }));
      setExported(result);
      notify(t('health:diagnosticDialog.diagnosticBundleSavedFiles', { includedFiles: result.includedFiles }), 'success');
    }, t('health:diagnosticDialog.exportFailed'));

  const inspectBundle = () =>
    run('inspect', async () => {
      const chosen = await file_dialogs.open({ title: t('health:diagnosticDialog.openLocalDiagnosticBundle'), filters: filter });
      const path = ((Array.isArray(chosen) ? chosen[0] : chosen) ?? '').trim();
      if (path === '') throw new Error(t('health:diagnosticDialog.chooseTheDiagnosticBundleTo'));
      setInspected({ path, result: read_diagnostic_inspection(t, await invoke('inspect_diagnostic_bundle', { path })) });
    }, t('health:diagnosticDialog.cannotOpenTheDiagnosticBundle'));

  return (
    <Modal label={title} onClose={onClose} closable={!busy} className="export-dialog" role="diagnostic-dialog">
      <h2>{title}</h2>
      <div className="export-badges">
        <span className="export-badge">{t('health:diagnosticDialog.processedOnThisComputerOnly')}</span>
        <span className="export-badge">{t('health:diagnosticDialog.noNetwork')}</span>
        <span className="export-badge">{t('health:diagnosticDialog.neverUploaded')}</span>
      </div>
      <div className="segmented" role="tablist">
        <button type="button" role="tab" aria-selected={tab === 'export'} disabled={busy} onClick={() => setTab('export')}>
          {t('health:diagnosticDialog.exportBundle')}
        </button>
        <button type="button" role="tab" aria-selected={tab === 'inspect'} disabled={busy} onClick={() => setTab('inspect')}>
          {t('health:diagnosticDialog.openLocalBundle')}
        </button>
      </div>
      {tab === 'export' &&
        (services ? (
          <section className="export-section">
            <fieldset className="export-options" disabled={busy}>
              {k_levels.map(([value, label]) => (
                <label key={value}>
                  <input type="radio" name="diagnostic-level" checked={level === value} onChange={() => setLevel(value)} /> {t(label)}
                </label>
              ))}
              <p className="muted">{t('health:diagnosticDialog.noSourceByDefaultWiden')}</p>
              {k_switches.map(([key, label]) => (
                <label key={key}>
                  <input type="checkbox" checked={privacy[key]} onChange={(event) => setPrivacy({ ...privacy, [key]: event.target.checked })} /> {t(label)}
                </label>
              ))}
              <p className="muted">{t('health:diagnosticDialog.doneOnThisComputerBefore')}</p>
            </fieldset>
            <div className="dialog-actions">
              <button type="button" className="button primary" {...k_dialog_primary} disabled={busy} data-zarn-role="diagnostic-export" onClick={() => void exportBundle()}>
                {t('health:diagnosticDialog.chooseALocationAndExport')}
              </button>
            </div>
            {exported && (
              <div className="export-result" data-zarn-role="diagnostic-exported">
                <b>{t('health:diagnosticDialog.diagnosticBundleSavedOnThis')}</b>
                <code>{exported.outputPath}</code>
                <span>
                  {t(
                    'health:diagnosticDialog.filesIncludedMissingLeftOut', { includedFiles: exported.includedFiles, missingItems: exported.missingItems, omittedItems: exported.omittedItems },
                  )}
                </span>
              </div>
            )}
          </section>
        ) : (
          <p className="dialog-message">{t('health:diagnosticDialog.thereIsNoProjectEvidence')}</p>
        ))}
      {tab === 'inspect' && (
        <section className="export-section">
          <div className="dialog-actions">
            <button type="button" className="button primary" {...k_dialog_primary} disabled={busy} data-zarn-role="diagnostic-inspect" onClick={() => void inspectBundle()}>
              {t('health:diagnosticDialog.openBundle')}
            </button>
          </div>
          {inspected && <InspectedBundle path={inspected.path} result={inspected.result} installedCores={installedCores} />}
        </section>
      )}
      {busy && <p className="muted">{t('health:diagnosticDialog.gatheringAndCheckingOnThis')}</p>}
      {failure && (
        <p className="notice notice-error" role="alert">
          {failure}
        </p>
      )}
      <CloseRow onClose={onClose} busy={busy} role="diagnostic-close" />
    </Modal>
  );
}

/** The dialog's own way out, kept while a run holds it open. */
export function CloseRow({ onClose, busy, role }: { onClose: () => void; busy: boolean; role: string }) {
  const { t } = useTranslation();
  return (
    <div className="dialog-actions">
      <button type="button" className="button" disabled={busy} data-zarn-role={role} onClick={onClose}>
        {t('health:diagnosticDialog.close')}
      </button>
    </div>
  );
}

export function Card({ label, value }: { label: string; value: string }) {
  return (
    <div className="export-card">
      <span className="muted">{label}</span>
      <b>{value}</b>
    </div>
  );
}
