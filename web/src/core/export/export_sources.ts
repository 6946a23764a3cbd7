// What the two export dialogs gather: the acceptance report, the submission material and the
// diagnostic export data, each captured so that a project that changed meanwhile is never exported.

import type { Translate } from '../../i18n/i18n';
import type { CheckpointSummary, CapturedState } from '../recovery/recovery_state';
import type { LastWorkingVersionView } from '../last_working/version_view';
import { build_acceptance_report, saved_configuration, type AcceptanceInput, type AcceptanceNotes, type AcceptanceReport } from './acceptance_report';
import type { DiagnosticExportData } from './diagnostic_request';

import { strip_markers } from '../codegen/markers';

/** The project's evidence as the editor holds it now, besides what the core keeps. */
export type EditorEvidence = Omit<AcceptanceInput, 'workspaceJson' | 'generatedCode' | 'blockCount' | 'checkpoints' | 'lastWorkingVersion' | 'notes' | 'savedConfiguration'>;

export interface ExportServices {
  projectPath: string;
  invoke(command: string, args: Record<string, unknown>): Promise<unknown>;
  /** The editor's state; null before the block workspace is up. */
  capture(): CapturedState | null;
  evidence(): EditorEvidence;
  options(): Record<string, string>;
  selectedPort(): string | null;
  sourceMap(): string | null;
  compileIssueCount(): number;
  /** The installed board packages that carry a quality report. */
  qualityReports(): { id: string; name: string; report: unknown }[];
  /** The comparison of the last working version with the editor's state; null when it cannot be made. */
  compareLastWorking(version: LastWorkingVersionView): unknown;
  now(): Date;
}

export class ExportChanged extends Error {}

function captured(services: ExportServices, t: Translate): CapturedState {
  const state = services.capture();
  if (!state) throw new Error(t('health:exportSources.theBlockWorkspaceIsNot'));
  return state;
}

function same_state(a: CapturedState, b: CapturedState): boolean {
  return a.workspaceJson === b.workspaceJson && a.code === b.code && a.board === b.board && a.boardPackageId === b.boardPackageId && a.fqbn === b.fqbn;
}

async function last_working_version(services: ExportServices): Promise<LastWorkingVersionView | null> {
  return ((await services.invoke('get_last_working_version', { projectPath: services.projectPath })) as LastWorkingVersionView | null) ?? null;
}

async function report_of(
  services: ExportServices,
  state: CapturedState,
  version: LastWorkingVersionView | null,
  notes: AcceptanceNotes,
  t: Translate,
): Promise<AcceptanceReport> {
  const checkpoints = ((await services.invoke('list_project_checkpoints', { projectPath: services.projectPath })) as CheckpointSummary[] | null) ?? [];
  return build_acceptance_report(
    { ...services.evidence(), workspaceJson: state.workspaceJson, generatedCode: state.code, blockCount: state.blockCount, checkpoints, lastWorkingVersion: version, notes, savedConfiguration: saved_configuration(state.buildTarget) },
    services.now(),
    t,
  );
}

/** The report for the current state in the display language; a state that changed while the evidence was read fails. */
export async function load_acceptance_report(services: ExportServices, notes: AcceptanceNotes, t: Translate): Promise<AcceptanceReport> {
  const before = captured(services, t);
  const report = await report_of(services, before, await last_working_version(services), notes, t);
  if (!same_state(before, captured(services, t))) {
    throw new ExportChanged(t('health:exportSources.theProjectItsSourcesOr'));
  }
  return report;
}

export interface SubmissionMaterial {
  workspaceJson: string;
  generatedSource: string;
  /** The last working version's lock text, only when it is the lock the report names. */
  zarnLock: string | null;
}

/** The report and the sources it is bound to, read together; failures in the display language. */
export async function load_submission(services: ExportServices, notes: AcceptanceNotes, t: Translate): Promise<{ report: AcceptanceReport; material: SubmissionMaterial }> {
  const before = captured(services, t);
  const version = await last_working_version(services);
  // The package carries the report as a person reads it; the core knows its summary in either language.
  const report = await report_of(services, before, version, notes, t);
  if (!same_state(before, captured(services, t))) {
    throw new ExportChanged(t('health:exportSources.theProjectItsSourcesOr2'));
  }
  const lock = report.dependencies.lockAvailable && version?.lock.sha256.toLowerCase() === report.dependencies.lockSha256 ? version.lock.content : null;
  // Exported source never carries the editor's block markers.
  return { report, material: { workspaceJson: before.workspaceJson, generatedSource: strip_markers(before.code), zarnLock: lock } };
}

/** Everything a diagnostic bundle holds, bound to one state of the project; failures in the display language. */
export async function load_diagnostic_data(services: ExportServices, t: Translate): Promise<DiagnosticExportData> {
  const before = captured(services, t);
  const version = await last_working_version(services);
  // The build manifest carries the report as the person it is for reads it, as the submission does.
  const report = await report_of(services, before, version, { circuitDescription: '', testRecords: '' }, t);
  const after = captured(services, t);
  const evidence = services.evidence();
  if (!same_state(before, after) || report.target.fqbn !== after.fqbn || evidence.fqbn !== after.fqbn) {
    throw new ExportChanged(t('health:exportSources.theProjectChangedWhileThe'));
  }
  const usable = version !== null && report.dependencies.lockAvailable && version.lock.sha256.toLowerCase() === report.dependencies.lockSha256;
  const doctor = evidence.compileReport;
  return {
    capturedAt: services.now().toISOString(),
    projectPath: services.projectPath,
    boardName: evidence.boardName,
    boardId: evidence.boardId,
    boardPackageId: evidence.boardPackageId,
    fqbn: evidence.fqbn,
    coreId: evidence.coreId,
    coreVersion: evidence.coreVersion,
    options: services.options(),
    compileProfile: doctor?.profile ?? null,
    workspaceJson: before.workspaceJson,
    generatedCode: strip_markers(before.code),
    buildLog: evidence.buildLog,
    report,
    compileDoctorReport: doctor,
    compileResourceReport: evidence.resourceReport,
    compileFailed: doctor !== null && !doctor.success,
    compileIssueCount: services.compileIssueCount(),
    lastWorking: usable && version
      ? {
          uploadManifest: { verifiedAt: version.verifiedAt, environment: version.environment, firmware: version.firmware, device: version.device, resources: version.resources },
          zarnLock: version.lock.content,
          changeSummary: services.compareLastWorking(version),
        }
      : null,
    boardPackage: evidence.boardPackage,
    qualityReports: services.qualityReports(),
    sourceMap: services.sourceMap(),
    selectedPort: services.selectedPort(),
  };
}
