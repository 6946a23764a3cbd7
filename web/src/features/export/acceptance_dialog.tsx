// The project status and acceptance report dialog: shows the report, saves it as JSON or printable
// HTML, exports a project submission package and opens a received one read-only.
import { document_text, type Translate } from '../../i18n/i18n';
import { useTranslation } from 'react-i18next';
import { useCallback, useEffect, useId, useRef, useState, type RefObject } from 'react';
import { invoke } from '../../bridge/ipc';
import { files } from '../../bridge/shell';
import { file_dialogs } from '../app/folder_browser';
import { Modal } from '../../components/modal';
import { k_dialog_primary } from '../../components/dialog_focus';
import { error_text } from '../../core/commands/error_text';
import { render_acceptance_html, format_size, k_build_labels, k_state_labels } from '../../core/export/acceptance_html';
import { board_capabilities, type AcceptanceNotes, type AcceptanceReport } from '../../core/export/acceptance_report';
import { read_submission_export, read_submission_inspection, type SourceScope, type SubmissionExportResult, type SubmissionInspection } from '../../core/export/export_answers';
import { acceptance_report_name, cleaned_base_name, package_path } from '../../core/export/export_names';
import { load_acceptance_report, load_submission, type ExportServices } from '../../core/export/export_sources';
import { check_submission_material, scope_has_source, submission_request } from '../../core/export/submission_request';
import { k_max_note_characters } from '../../core/export/note_privacy';
import { Card, CloseRow } from './diagnostic_dialog';

import { useExportRun } from './export_run';
import './export.css';

const k_scopes: [SourceScope, string][] = [
  ['no_source', 'health:acceptanceDialog.scopes.noSource'],
  ['editable_project', 'health:acceptanceDialog.scopes.editableProject'],
  ['generated_source', 'health:acceptanceDialog.scopes.generatedSource'],
  ['editable_and_generated', 'health:acceptanceDialog.scopes.editableAndGenerated'],
];

type Action = 'load' | 'json' | 'html' | 'package' | 'inspect';

// The core's fixed word on an unsigned package, shown in the interface language; another text as it came.
const k_unsigned_package = '完整性已校验，但该本地容器未包含发布者身份签名。';
function authenticity_view(message: string, t: Translate): string {
  return message === k_unsigned_package ? document_text(k_unsigned_package, 'Integrity checked, but this local container holds no publisher identity signature.', t) : message;
}

/** Writes the submission package to a chosen file, from a report and material gathered afresh (the report is shown at once). */
async function export_submission(
  services: ExportServices,
  notes: AcceptanceNotes,
  choice: { scope: SourceScope; acknowledged: boolean; lock: boolean; evidence: boolean },
  target: { base: string; language: 'zh-CN' | 'en-US'; packageFilter: { name: string; extensions: string[] }[] },
  t: Translate,
  gathered: (report: AcceptanceReport) => void,
): Promise<SubmissionExportResult> {
  if (scope_has_source(choice.scope) && !choice.acknowledged) {
    throw new Error(t('health:acceptanceDialog.beforeIncludingTheEditableProject'));
  }
  const { report: fresh, material } = await load_submission(services, notes, t);
  gathered(fresh);
  check_submission_material(choice, material, t);
  const chosen = await file_dialogs.save({ title: t('health:acceptanceDialog.exportProjectZarnpkgSubmissionPackage'), defaultPath: `${target.base}.zarnpkg`, filters: target.packageFilter });
  const path = package_path(chosen, t);
  if (!path.ok) throw new Error(path.error);
  const request = submission_request(path.path, choice, fresh, material, t);
  return read_submission_export(t, await invoke('export_project_submission', { request, language: target.language }));
}

/** The report, gathered when the dialog opens and on Refresh; only the newest load's answer is shown. */
function useReportLoad(services: ExportServices, notesNow: RefObject<AcceptanceNotes>, setRunning: (action: Action | null) => void, dropLock: () => void) {
  const { t } = useTranslation();
  const [report, setReport] = useState<AcceptanceReport | null>(null);
  const [loadFailure, setLoadFailure] = useState<string | null>(null);
  const generation = useRef(0);
  const load = useCallback(async () => {
    const own = ++generation.current;
    setRunning('load');
    setLoadFailure(null);
    try {
      const next = await load_acceptance_report(services, notesNow.current, t);
      if (own !== generation.current) return;
      setReport(next);
      if (!next.dependencies.lockAvailable) dropLock();
    } catch (error) {
      if (own === generation.current) setLoadFailure(t('health:acceptanceDialog.cannotBuildTheAcceptanceReport', { errorText: error_text(error) }));
    } finally {
      if (own === generation.current) setRunning(null);
    }
  }, [services]);
  useEffect(() => {
    void load();
  }, [load]);
  return { report, setReport, loadFailure, load };
}

/** The user's own notes the report carries: the circuit and the test records. */
function NotesFields({ busy, notes, setNotes }: { busy: boolean; notes: AcceptanceNotes; setNotes: (notes: AcceptanceNotes) => void }) {
  const { t } = useTranslation();
  return (
  <fieldset className="export-options" disabled={busy}>
    <label className="dialog-field">
      {t('health:acceptanceDialog.circuitDescription')}
      <textarea maxLength={k_max_note_characters} value={notes.circuitDescription} onChange={(event) => setNotes({ ...notes, circuitDescription: event.target.value })} />
    </label>
    <label className="dialog-field">
      {t('health:acceptanceDialog.testRecords')}
      <textarea maxLength={k_max_note_characters} value={notes.testRecords} onChange={(event) => setNotes({ ...notes, testRecords: event.target.value })} />
    </label>
  </fieldset>
  );
}

/** The report as gathered: the project's cards, the resource growth and each check with its state. */
function ReportSummary({ report, deviceChecks, dependencyLock }: { report: AcceptanceReport; deviceChecks: boolean; dependencyLock: boolean }) {
  const { t } = useTranslation();
  const counts = report.health.counts;
  return (
    <section className="export-section" data-zarn-role="acceptance-report">
      <div className="export-cards">
        <Card label={t('health:acceptanceDialog.project')} value={`${report.project.name} · ${report.project.blockCount} ${t('health:acceptanceDialog.blocks')}`} />
        <Card label={t('health:acceptanceDialog.boardAndCore')} value={`${report.target.boardName} · ${report.target.coreId}@${report.target.coreVersion ?? t('health:acceptanceDialog.unknown')}`} />
        <Card label={t('health:acceptanceDialog.build')} value={t(k_build_labels[report.build.state])} />
        {deviceChecks && <Card label={t('health:acceptanceDialog.device')} value={report.hardware.state} />}
        <Card label="Flash" value={`${format_size(report.build.flashUsedBytes, t('health:acceptanceDialog.notReported'))} / ${format_size(report.build.flashTotalBytes, t('health:acceptanceDialog.notReported'))}`} />
        <Card label="RAM" value={`${format_size(report.build.ramUsedBytes, t('health:acceptanceDialog.notReported'))} / ${format_size(report.build.ramTotalBytes, t('health:acceptanceDialog.notReported'))}`} />
        {dependencyLock && <Card
            label={t('health:acceptanceDialog.dependencyLock')}
            value={report.dependencies.lockAvailable ? t('health:acceptanceDialog.recorded', { length: report.dependencies.entries.length }) : t('health:acceptanceDialog.noTrustedLockYet')}
          />}
        <Card label={t('health:acceptanceDialog.checkpoints')} value={`${report.history.checkpointCount} · ${t('health:acceptanceDialog.editCountUnknown')}`} />
      </div>
      <p className="muted">{report.build.resourceGrowth.summary}</p>
      <p>
        {t(
          'health:acceptanceDialog.passWarningsProblemsNotes', { pass: counts.pass, warning: counts.warning, error: counts.error, info: counts.info },
        )}
      </p>
      <ul className="export-checks">
        {report.health.checks.map((item) => (
          <li key={item.id} data-state={item.state}>
            <b>{t(k_state_labels[item.state])}</b> {t('health:acceptanceDialog.text', { title: item.title, detail: item.detail })}
            {item.stages && <span className="muted">{` · ${item.stages.map((stage) => `${stage.title} ${t(k_state_labels[stage.state])}`).join(' · ')}`}</span>}
          </li>
        ))}
      </ul>
    </section>
  );
}

/** What the submission package holds: its source scope with the confirmation it needs, the evidence and the lock. */
function SubmissionChoices({
  busy,
  scope,
  setScope,
  acknowledged,
  setAcknowledged,
  evidence,
  setEvidence,
  lock,
  setLock,
  dependencyLock,
  lockAvailable,
}: {
  busy: boolean;
  scope: SourceScope;
  setScope: (scope: SourceScope) => void;
  acknowledged: boolean;
  setAcknowledged: (acknowledged: boolean) => void;
  evidence: boolean;
  setEvidence: (evidence: boolean) => void;
  lock: boolean;
  setLock: (lock: boolean) => void;
  /** The board's builds record a dependency lock, and a trusted one is there to attach. */
  dependencyLock: boolean;
  lockAvailable: boolean;
}) {
  const { t } = useTranslation();
  return (
  <fieldset className="export-options" disabled={busy}>
    <label className="dialog-field">
      {t('health:acceptanceDialog.submissionScope')}
      <select
        data-zarn-role="submission-scope"
        value={scope}
        onChange={(event) => {
          const next = event.target.value as SourceScope;
          setScope(next);
          if (next === 'no_source') setAcknowledged(false);
        }}
      >
        {k_scopes.map(([value, label]) => (
          <option key={value} value={value}>
            {t(label)}
          </option>
        ))}
      </select>
    </label>
    {/* The confirmation a source scope needs follows the scope at once. */}
    {scope_has_source(scope) && (
      <label className="export-warning">
        <input type="checkbox" data-zarn-role="submission-acknowledge" checked={acknowledged} onChange={(event) => setAcknowledged(event.target.checked)} />
        <span>
          {t('health:acceptanceDialog.iConfirmTheSourceScope')}
          <span className="muted">{t('health:acceptanceDialog.sourceMayHoldWiFi')}</span>
        </span>
      </label>
    )}
    <label>
      <input type="checkbox" checked={evidence} onChange={(event) => setEvidence(event.target.checked)} /> {t('health:acceptanceDialog.attachTheRedactedBuildEvidence')}
    </label>
    {dependencyLock && (
      <label>
        <input type="checkbox" checked={lock} disabled={!lockAvailable} onChange={(event) => setLock(event.target.checked)} />{' '}
        {t('health:acceptanceDialog.attachTheRedactedZarnLock')}
      </label>
    )}
  </fieldset>
  );
}

export function AcceptanceDialog({
  services,
  language,
  notify,
  onClose,
}: {
  services: ExportServices;
  language: 'zh-CN' | 'en-US';
  notify: (message: string, kind: 'success' | 'error' | 'info') => void;
  onClose: () => void;
}) {
  const { t } = useTranslation();
  const packageFilter = [{ name: t('health:acceptanceDialog.zarnProjectSubmissionPackage'), extensions: ['zarnpkg'] }];
  const title = t('health:acceptanceDialog.projectStatusAndAcceptanceReport');
  const [notes, setNotes] = useState<AcceptanceNotes>({ circuitDescription: '', testRecords: '' });
  const { running, setRunning, failure, run } = useExportRun<Action>();
  const [scope, setScope] = useState<SourceScope>('no_source');
  const [acknowledged, setAcknowledged] = useState(false);
  const unconfirmed = useId();
  const [evidence, setEvidence] = useState(true);
  const [lock, setLock] = useState(false);
  const [exported, setExported] = useState<SubmissionExportResult | null>(null);
  const [inspected, setInspected] = useState<SubmissionInspection | null>(null);
  const notesNow = useRef(notes);
  notesNow.current = notes;

  const { report, setReport, loadFailure, load } = useReportLoad(services, notesNow, setRunning, () => setLock(false));

  const capabilities = board_capabilities(report?.target.fqbn ?? '');
  const base = cleaned_base_name(report?.project.name ?? '');
  const withSource = scope_has_source(scope);

  const saveReport = (kind: 'json' | 'html') =>
    run(
      kind,
      async () => {
        const fresh = await load_acceptance_report(services, notes, t);
        setReport(fresh);
        const path = await file_dialogs.save({
          title: kind === 'json' ? t('health:acceptanceDialog.exportStructuredAcceptanceReport') : t('health:acceptanceDialog.exportPrintableAcceptanceReport'),
          defaultPath: acceptance_report_name(base, kind, t),
          filters: [kind === 'json' ? { name: t('health:acceptanceDialog.zarnAcceptanceJson'), extensions: ['json'] } : { name: t('health:acceptanceDialog.printableHtml'), extensions: ['html'] }],
        });
        if (!path) return;
        await files.write_text(path, kind === 'json' ? `${JSON.stringify(fresh, null, 2)}\n` : render_acceptance_html(fresh, language));
        notify(kind === 'json' ? t('health:acceptanceDialog.structuredReportSaved', { path }) : t('health:acceptanceDialog.printableReportSaved', { path }), 'success');
      },
      t('health:acceptanceDialog.exportFailed'),
    );

  const exportPackage = () =>
    run(
      'package',
      async () => {
        const result = await export_submission(services, notes, { scope, acknowledged, lock, evidence }, { base, language, packageFilter }, t, setReport);
        setExported(result);
        notify(t('health:acceptanceDialog.submissionPackageSaved', { outputPath: result.outputPath }), 'success');
      },
      t('health:acceptanceDialog.submissionPackageExportFailed'),
    );

  const inspectPackage = () =>
    run(
      'inspect',
      async () => {
        const chosen = await file_dialogs.open({ title: t('health:acceptanceDialog.inspectAProjectZarnpkgSubmission'), filters: packageFilter });
        const path = ((Array.isArray(chosen) ? chosen[0] : chosen) ?? '').trim();
        if (!/\.zarnpkg$/i.test(path)) throw new Error(t('health:acceptanceDialog.chooseAZarnpkgSubmissionPackage'));
        setInspected(read_submission_inspection(t, await invoke('inspect_project_submission', { path })));
      },
      t('health:acceptanceDialog.submissionPackageCheckFailed'),
    );

  const busy = running !== null;
  const counts = report?.health.counts;
  return (
    <Modal label={title} onClose={onClose} closable={!busy} className="export-dialog" role="acceptance-dialog">
      <h2>{title}</h2>
      {running === 'load' && <p className="muted">{t('health:acceptanceDialog.gatheringTheLocalProjectEvidence')}</p>}
      {loadFailure && (
        <p className="notice notice-error" role="alert">
          {loadFailure}
        </p>
      )}
      {report && counts && <ReportSummary report={report} deviceChecks={capabilities.deviceChecks} dependencyLock={capabilities.dependencyLock} />}
      <NotesFields busy={busy} notes={notes} setNotes={setNotes} />
      <div className="dialog-actions">
        <button type="button" className="button" disabled={busy} onClick={() => void load()}>
          {t('health:acceptanceDialog.refresh')}
        </button>
        <button type="button" className="button" disabled={busy || !report} onClick={() => void saveReport('json')}>
          {t('health:acceptanceDialog.structuredJson')}
        </button>
        <button type="button" className="button" disabled={busy || !report} onClick={() => void saveReport('html')}>
          {t('health:acceptanceDialog.printSavePdf')}
        </button>
      </div>
      <SubmissionChoices
        busy={busy}
        scope={scope}
        setScope={setScope}
        acknowledged={acknowledged}
        setAcknowledged={setAcknowledged}
        evidence={evidence}
        setEvidence={setEvidence}
        lock={lock}
        setLock={setLock}
        dependencyLock={capabilities.dependencyLock}
        lockAvailable={report?.dependencies.lockAvailable === true}
      />
      <p className="muted">
        {t(
          'health:acceptanceDialog.thePackageHoldsNoProject',
        )}
      </p>
      <div className="dialog-actions">
        <button type="button" className="button" disabled={busy} data-zarn-role="submission-inspect" onClick={() => void inspectPackage()}>
          {t('health:acceptanceDialog.openAPackageReadOnly')}
        </button>
        {withSource && !acknowledged && (
          <span className="muted" id={unconfirmed}>
            {t('health:acceptanceDialog.tickIConfirmTheSource')}
          </span>
        )}
        <button
          type="button"
          className="button primary"
          {...k_dialog_primary}
          disabled={busy || !report || (withSource && !acknowledged)}
          aria-describedby={withSource && !acknowledged ? unconfirmed : undefined}
          data-zarn-role="submission-export"
          onClick={() => void exportPackage()}
        >
          {t('health:acceptanceDialog.submissionPackage')}
        </button>
      </div>
      {exported && <ExportedPackage exported={exported} />}
      {inspected && <InspectedPackage inspection={inspected} t={t} />}
      {failure && (
        <p className="notice notice-error" role="alert">
          {failure}
        </p>
      )}
      <CloseRow onClose={onClose} busy={busy} role="acceptance-close" />
    </Modal>
  );
}

function ExportedPackage({ exported }: { exported: SubmissionExportResult }) {
  const { t } = useTranslation();
  return (
    <div className="export-result" data-zarn-role="submission-exported">
      <b>{t('health:acceptanceDialog.submissionPackageCreated')}</b>
      <span>{exported.packageFileName}</span>
      <code>{exported.packageSha256}</code>
    </div>
  );
}

function InspectedPackage({ inspection, t }: { inspection: SubmissionInspection; t: Translate }) {
  const s = inspection.summary;
  const named = k_scopes.find(([value]) => value === inspection.sourceScope);
  const scope = named ? t(named[1]) : inspection.sourceScope;
  const yes = (flag: boolean) => (flag ? t('health:acceptanceDialog.yes') : t('health:acceptanceDialog.no'));
  return (
    <div className="export-result" data-zarn-role="submission-inspected">
      <b>{t('health:acceptanceDialog.localReadOnlyIntegrityCheck')}</b>
      <span className="muted">{t('health:acceptanceDialog.nothingWasUnpackedToDisk')}</span>
      <span>{`${s.projectName} · ${s.blockCount} ${t('health:acceptanceDialog.blocks')}`}</span>
      <span>{`${s.boardName} · ${s.coreId}@${s.coreVersion ?? t('health:acceptanceDialog.unknown')}`}</span>
      <span>{`${s.compileState} · Flash ${format_size(s.flashUsedBytes, t('health:acceptanceDialog.notReported'))} / ${format_size(s.flashTotalBytes, t('health:acceptanceDialog.notReported'))} · RAM ${format_size(s.ramUsedBytes, t('health:acceptanceDialog.notReported'))} / ${format_size(s.ramTotalBytes, t('health:acceptanceDialog.notReported'))}`}</span>
      <span>
        {`${t('health:acceptanceDialog.dependencies', { dependencyCount: s.dependencyCount })} · ${s.dependenciesAllVersioned ? t('health:acceptanceDialog.everyVersionRecorded') : t('health:acceptanceDialog.someVersionsNotRecorded')} · ${s.hardwareChip ?? s.hardwareState} · Flash ${format_size(s.hardwareFlashBytes, t('health:acceptanceDialog.notReported'))} · PSRAM ${format_size(s.hardwarePsramBytes, t('health:acceptanceDialog.notReported'))} · ${t('health:acceptanceDialog.checkpoints2')} ${s.checkpointCount}`}
      </span>
      <span>{inspection.packageFileName}</span>
      <code>{inspection.packageSha256}</code>
      <span>{`${scope} · ${t('health:acceptanceDialog.lock')}: ${yes(inspection.hasDependencyLock)} · ${t('health:acceptanceDialog.buildEvidence')}: ${yes(inspection.hasBuildEvidence)}`}</span>
      <code>{s.fqbn}</code>
      <span>{s.healthSummary}</span>
      <b>{authenticity_view(inspection.authenticityMessage, t)}</b>
    </div>
  );
}
