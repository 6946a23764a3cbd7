import type { Translate } from '../../i18n/i18n';
// The core's answers to the four export commands, checked field by field before anything is shown: a
// malformed answer is an error, never a partial display.


export type SourceScope = 'no_source' | 'editable_project' | 'generated_source' | 'editable_and_generated';

export interface DiagnosticSummary {
  title: string;
  contentLevel: string;
  board: string;
  core: string;
  fqbn: string;
  flash: string;
  missingCore: boolean;
  failureStage: string;
  sourceIncluded: boolean;
}

export interface DiagnosticExportResult {
  outputPath: string;
  includedFiles: number;
  missingItems: number;
  omittedItems: number;
  warnings: string[];
  summary: DiagnosticSummary;
}

export interface DiagnosticInspection {
  valid: boolean;
  schemaVersion: number;
  includedFiles: number;
  missingItems: number;
  warnings: string[];
  summary: DiagnosticSummary;
  networkUsed: boolean;
  uploadPerformed: boolean;
}

export interface SubmissionSummary {
  projectName: string;
  blockCount: number;
  workspaceSha256: string;
  generatedCodeSha256: string;
  boardName: string;
  boardId: string;
  boardPackageId: string;
  fqbn: string;
  coreId: string;
  coreVersion: string | null;
  compileState: string;
  compileRecordedAt: string | null;
  flashUsedBytes: number | null;
  flashTotalBytes: number | null;
  ramUsedBytes: number | null;
  ramTotalBytes: number | null;
  dependencyLockAvailable: boolean;
  dependencyLockSha256: string | null;
  dependencyCount: number;
  dependenciesAllVersioned: boolean;
  hardwareState: string;
  hardwareChip: string | null;
  hardwareFlashBytes: number | null;
  hardwarePsramBytes: number | null;
  checkpointCount: number;
  healthSummary: string;
  healthPassCount: number;
  healthWarningCount: number;
  healthErrorCount: number;
  healthInfoCount: number;
}

export interface SubmissionResult {
  packageFileName: string;
  packageSha256: string;
  schemaVersion: 1;
  includedFiles: number;
  sourceScope: SourceScope;
  hasDependencyLock: boolean;
  hasBuildEvidence: boolean;
  summary: SubmissionSummary;
  integrityVerified: true;
  publisherIdentityVerified: false;
  authenticityMessage: string;
  networkUsed: false;
  uploadPerformed: false;
}

export interface SubmissionExportResult extends SubmissionResult {
  outputPath: string;
}

export interface SubmissionInspection extends SubmissionResult {
  valid: true;
  format: 'zarn-project-package';
  kind: 'project-submission';
  generatedBy: { product: string; version: string; component: string };
  generatedAt: string;
  sourceDisclosureAcknowledged: boolean;
}

export class AnswerError extends Error {}

type Fields = Record<string, unknown>;

function object_of(value: unknown, error: string): Fields {
  if (typeof value !== 'object' || value === null || Array.isArray(value)) throw new AnswerError(error);
  return value as Fields;
}

// ---- Diagnostic bundles ----

function text(t: Translate, fields: Fields, name: string): string {
  const value = fields[name];
  if (typeof value !== 'string' || value.trim() === '') throw new AnswerError(t('health:exportAnswers.theDiagnosticBundleAnswerLacks', { name }));
  return value;
}

function count(t: Translate, fields: Fields, name: string): number {
  const value = fields[name];
  if (typeof value !== 'number' || !Number.isSafeInteger(value) || value < 0) throw new AnswerError(t('health:exportAnswers.theDiagnosticBundleAnswerHas', { name }));
  return value;
}

function texts(t: Translate, fields: Fields, name: string): string[] {
  const value = fields[name];
  if (!Array.isArray(value) || !value.every((entry) => typeof entry === 'string')) throw new AnswerError(t('health:exportAnswers.theDiagnosticBundleAnswerHas2', { name }));
  return value as string[];
}

function flag(t: Translate, fields: Fields, name: string): boolean {
  const value = fields[name];
  if (typeof value !== 'boolean') throw new AnswerError(t('health:exportAnswers.theDiagnosticBundleAnswerHas3', { name }));
  return value;
}

function diagnostic_summary(t: Translate, value: unknown): DiagnosticSummary {
  if (typeof value !== 'object' || value === null || Array.isArray(value)) throw new AnswerError(t('health:exportAnswers.theDiagnosticBundleAnswerHas4'));
  const fields = value as Fields;
  return {
    title: text(t, fields, 'title'),
    contentLevel: text(t, fields, 'contentLevel'),
    board: text(t, fields, 'board'),
    core: text(t, fields, 'core'),
    fqbn: text(t, fields, 'fqbn'),
    flash: text(t, fields, 'flash'),
    missingCore: flag(t, fields, 'missingCore'),
    failureStage: text(t, fields, 'failureStage'),
    sourceIncluded: flag(t, fields, 'sourceIncluded'),
  };
}

export function read_diagnostic_export(t: Translate, value: unknown): DiagnosticExportResult {
  const fields = object_of(value, t('health:exportAnswers.theDiagnosticBundleExportResult'));
  return {
    outputPath: text(t, fields, 'outputPath'),
    includedFiles: count(t, fields, 'includedFiles'),
    missingItems: count(t, fields, 'missingItems'),
    omittedItems: count(t, fields, 'omittedItems'),
    warnings: texts(t, fields, 'warnings'),
    summary: diagnostic_summary(t, fields.summary),
  };
}

/** An inspection the dialog may show: valid and without network use or upload. */
export function read_diagnostic_inspection(t: Translate, value: unknown): DiagnosticInspection {
  const fields = object_of(value, t('health:exportAnswers.theDiagnosticBundleCheckResult'));
  const inspection = {
    valid: flag(t, fields, 'valid'),
    schemaVersion: count(t, fields, 'schemaVersion'),
    includedFiles: count(t, fields, 'includedFiles'),
    missingItems: count(t, fields, 'missingItems'),
    warnings: texts(t, fields, 'warnings'),
    summary: diagnostic_summary(t, fields.summary),
    networkUsed: flag(t, fields, 'networkUsed'),
    uploadPerformed: flag(t, fields, 'uploadPerformed'),
  };
  if (!inspection.valid) throw new AnswerError(t('health:exportAnswers.theDiagnosticBundleFailedThe'));
  if (inspection.networkUsed || inspection.uploadPerformed) throw new AnswerError(t('health:exportAnswers.theFileDeclaresNetworkUse'));
  return inspection;
}

// ---- Submission packages ----

const k_package_name = /^[^\\/:\0]+\.zarnpkg$/i;
const k_sha256 = /^[0-9a-f]{64}$/;
const k_scopes: readonly SourceScope[] = ['no_source', 'editable_project', 'generated_source', 'editable_and_generated'];

function invalid(t: Translate, name: string, what = t('health:exportAnswers.isInvalid')): AnswerError {
  return new AnswerError(t('health:exportAnswers.projectZarnpkgAnswerField', { name, what }));
}

function package_text(t: Translate, fields: Fields, name: string): string {
  const value = fields[name];
  if (typeof value !== 'string' || value.trim() === '') throw invalid(t, name);
  return value;
}

function package_optional_text(t: Translate, fields: Fields, name: string): string | null {
  return fields[name] === null ? null : package_text(t, fields, name);
}

function package_count(t: Translate, fields: Fields, name: string): number {
  const value = fields[name];
  if (typeof value !== 'number' || !Number.isInteger(value) || value < 0) throw invalid(t, name, t('health:exportAnswers.mustBeANonNegative'));
  if (!Number.isSafeInteger(value)) throw invalid(t, name, t('health:exportAnswers.isOutOfTheSafe'));
  return value;
}

function package_optional_count(t: Translate, fields: Fields, name: string): number | null {
  return fields[name] === null ? null : package_count(t, fields, name);
}

function package_flag(t: Translate, fields: Fields, name: string, required?: boolean): boolean {
  const value = fields[name];
  if (typeof value !== 'boolean') throw invalid(t, name);
  if (required !== undefined && value !== required) throw invalid(t, name, t('health:exportAnswers.mustBe', { required }));
  return value;
}

function package_sha256(t: Translate, fields: Fields, name: string, optional = false): string | null {
  const value = fields[name];
  if (optional && value === null) return null;
  if (typeof value !== 'string' || !k_sha256.test(value)) throw invalid(t, name, t('health:exportAnswers.isNotALowerCase'));
  return value;
}

function submission_summary(t: Translate, value: unknown): SubmissionSummary {
  if (typeof value !== 'object' || value === null || Array.isArray(value)) throw invalid(t, 'summary', t('health:exportAnswers.mustBeAnObject'));
  const f = value as Fields;
  return {
    projectName: package_text(t, f, 'projectName'),
    blockCount: package_count(t, f, 'blockCount'),
    workspaceSha256: package_sha256(t, f, 'workspaceSha256') as string,
    generatedCodeSha256: package_sha256(t, f, 'generatedCodeSha256') as string,
    boardName: package_text(t, f, 'boardName'),
    boardId: package_text(t, f, 'boardId'),
    boardPackageId: package_text(t, f, 'boardPackageId'),
    fqbn: package_text(t, f, 'fqbn'),
    coreId: package_text(t, f, 'coreId'),
    coreVersion: package_optional_text(t, f, 'coreVersion'),
    compileState: package_text(t, f, 'compileState'),
    compileRecordedAt: package_optional_text(t, f, 'compileRecordedAt'),
    flashUsedBytes: package_optional_count(t, f, 'flashUsedBytes'),
    flashTotalBytes: package_optional_count(t, f, 'flashTotalBytes'),
    ramUsedBytes: package_optional_count(t, f, 'ramUsedBytes'),
    ramTotalBytes: package_optional_count(t, f, 'ramTotalBytes'),
    dependencyLockAvailable: package_flag(t, f, 'dependencyLockAvailable'),
    dependencyLockSha256: package_sha256(t, f, 'dependencyLockSha256', true),
    dependencyCount: package_count(t, f, 'dependencyCount'),
    dependenciesAllVersioned: package_flag(t, f, 'dependenciesAllVersioned'),
    hardwareState: package_text(t, f, 'hardwareState'),
    hardwareChip: package_optional_text(t, f, 'hardwareChip'),
    hardwareFlashBytes: package_optional_count(t, f, 'hardwareFlashBytes'),
    hardwarePsramBytes: package_optional_count(t, f, 'hardwarePsramBytes'),
    checkpointCount: package_count(t, f, 'checkpointCount'),
    healthSummary: package_text(t, f, 'healthSummary'),
    healthPassCount: package_count(t, f, 'healthPassCount'),
    healthWarningCount: package_count(t, f, 'healthWarningCount'),
    healthErrorCount: package_count(t, f, 'healthErrorCount'),
    healthInfoCount: package_count(t, f, 'healthInfoCount'),
  };
}

/** The number of entries a package of the scope holds besides the two report files. */
function expected_files(scope: SourceScope, lock: boolean, evidence: boolean): number {
  const sources = scope === 'no_source' ? 0 : scope === 'editable_and_generated' ? 2 : 1;
  return 2 + sources + (lock ? 1 : 0) + (evidence ? 1 : 0);
}

function submission_result(t: Translate, fields: Fields): SubmissionResult {
  const packageFileName = package_text(t, fields, 'packageFileName');
  if (!k_package_name.test(packageFileName)) throw invalid(t, 'packageFileName');
  if (fields.schemaVersion !== 1) throw invalid(t, 'schemaVersion');
  const sourceScope = fields.sourceScope as SourceScope;
  if (!k_scopes.includes(sourceScope)) throw invalid(t, 'sourceScope');
  const result: SubmissionResult = {
    packageFileName,
    packageSha256: package_sha256(t, fields, 'packageSha256') as string,
    schemaVersion: 1,
    includedFiles: package_count(t, fields, 'includedFiles'),
    sourceScope,
    hasDependencyLock: package_flag(t, fields, 'hasDependencyLock'),
    hasBuildEvidence: package_flag(t, fields, 'hasBuildEvidence'),
    summary: submission_summary(t, fields.summary),
    integrityVerified: package_flag(t, fields, 'integrityVerified', true) as true,
    publisherIdentityVerified: package_flag(t, fields, 'publisherIdentityVerified', false) as false,
    authenticityMessage: package_text(t, fields, 'authenticityMessage'),
    networkUsed: package_flag(t, fields, 'networkUsed', false) as false,
    uploadPerformed: package_flag(t, fields, 'uploadPerformed', false) as false,
  };
  if (result.includedFiles !== expected_files(sourceScope, result.hasDependencyLock, result.hasBuildEvidence)) {
    throw new AnswerError(t('health:exportAnswers.projectZarnpkgAnsweredAnIncludedfiles'));
  }
  return result;
}

export function read_submission_export(t: Translate, value: unknown): SubmissionExportResult {
  const fields = object_of(value, t('health:exportAnswers.projectZarnpkgAnswerFieldResult'));
  if (fields.schemaVersion !== 1) throw new AnswerError(t('health:exportAnswers.theExportAnsweredAnUnknown'));
  return { ...submission_result(t, fields), outputPath: package_text(t, fields, 'outputPath') };
}

export function read_submission_inspection(t: Translate, value: unknown): SubmissionInspection {
  const fields = object_of(value, t('health:exportAnswers.projectZarnpkgAnswerFieldResult'));
  if (fields.schemaVersion !== 1) throw new AnswerError(t('health:exportAnswers.unsupportedProjectZarnpkgSchemaversion'));
  if (fields.format !== 'zarn-project-package' || fields.kind !== 'project-submission') throw new AnswerError(t('health:exportAnswers.theFormatOrKindOf'));
  if (fields.valid !== true) throw invalid(t, 'valid', t('health:exportAnswers.mustBeTrue'));
  const generatedAt = fields.generatedAt;
  if (typeof generatedAt !== 'string' || Number.isNaN(Date.parse(generatedAt))) throw new AnswerError(t('health:exportAnswers.theGeneratedatOfProjectZarnpkg'));
  const by = object_of(fields.generatedBy, t('health:exportAnswers.projectZarnpkgAnswerFieldGeneratedby'));
  const result = submission_result(t, fields);
  const acknowledged = package_flag(t, fields, 'sourceDisclosureAcknowledged');
  if (acknowledged !== (result.sourceScope !== 'no_source')) throw new AnswerError(t('health:exportAnswers.theSourceScopeOfProject'));
  if (result.hasDependencyLock && !result.summary.dependencyLockAvailable) throw new AnswerError(t('health:exportAnswers.projectZarnpkgCarriesADependency'));
  return {
    ...result,
    valid: true,
    format: 'zarn-project-package',
    kind: 'project-submission',
    generatedBy: { product: package_text(t, by, 'product'), version: package_text(t, by, 'version'), component: package_text(t, by, 'component') },
    generatedAt,
    sourceDisclosureAcknowledged: acknowledged,
  };
}
