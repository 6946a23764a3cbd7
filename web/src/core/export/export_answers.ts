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

function text(fields: Fields, name: string): string {
  const value = fields[name];
  if (typeof value !== 'string' || value.trim() === '') throw new AnswerError(`诊断包返回缺少有效字段：${name}`);
  return value;
}

function count(fields: Fields, name: string): number {
  const value = fields[name];
  if (typeof value !== 'number' || !Number.isSafeInteger(value) || value < 0) throw new AnswerError(`诊断包返回的计数字段无效：${name}`);
  return value;
}

function texts(fields: Fields, name: string): string[] {
  const value = fields[name];
  if (!Array.isArray(value) || !value.every((entry) => typeof entry === 'string')) throw new AnswerError(`诊断包返回的列表字段无效：${name}`);
  return value as string[];
}

function flag(fields: Fields, name: string): boolean {
  const value = fields[name];
  if (typeof value !== 'boolean') throw new AnswerError(`诊断包返回的布尔字段无效：${name}`);
  return value;
}

function diagnostic_summary(value: unknown): DiagnosticSummary {
  if (typeof value !== 'object' || value === null || Array.isArray(value)) throw new AnswerError('诊断包返回的中文摘要无效');
  const fields = value as Fields;
  return {
    title: text(fields, 'title'),
    contentLevel: text(fields, 'contentLevel'),
    board: text(fields, 'board'),
    core: text(fields, 'core'),
    fqbn: text(fields, 'fqbn'),
    flash: text(fields, 'flash'),
    missingCore: flag(fields, 'missingCore'),
    failureStage: text(fields, 'failureStage'),
    sourceIncluded: flag(fields, 'sourceIncluded'),
  };
}

export function read_diagnostic_export(value: unknown): DiagnosticExportResult {
  const fields = object_of(value, '诊断包导出结果无效');
  return {
    outputPath: text(fields, 'outputPath'),
    includedFiles: count(fields, 'includedFiles'),
    missingItems: count(fields, 'missingItems'),
    omittedItems: count(fields, 'omittedItems'),
    warnings: texts(fields, 'warnings'),
    summary: diagnostic_summary(fields.summary),
  };
}

/** An inspection the dialog may show: valid and without network use or upload. */
export function read_diagnostic_inspection(value: unknown): DiagnosticInspection {
  const fields = object_of(value, '诊断包检查结果无效');
  const inspection = {
    valid: flag(fields, 'valid'),
    schemaVersion: count(fields, 'schemaVersion'),
    includedFiles: count(fields, 'includedFiles'),
    missingItems: count(fields, 'missingItems'),
    warnings: texts(fields, 'warnings'),
    summary: diagnostic_summary(fields.summary),
    networkUsed: flag(fields, 'networkUsed'),
    uploadPerformed: flag(fields, 'uploadPerformed'),
  };
  if (!inspection.valid) throw new AnswerError('诊断包未通过本地完整性检查');
  if (inspection.networkUsed || inspection.uploadPerformed) throw new AnswerError('该文件声明使用了网络或自动上传，已拒绝作为本地诊断包打开');
  return inspection;
}

// ---- Submission packages ----

const k_package_name = /^[^\\/:\0]+\.zarnpkg$/i;
const k_sha256 = /^[0-9a-f]{64}$/;
const k_scopes: readonly SourceScope[] = ['no_source', 'editable_project', 'generated_source', 'editable_and_generated'];

function invalid(name: string, what = '无效'): AnswerError {
  return new AnswerError(`project.zarnpkg 返回字段 ${name} ${what}`);
}

function package_text(fields: Fields, name: string): string {
  const value = fields[name];
  if (typeof value !== 'string' || value.trim() === '') throw invalid(name);
  return value;
}

function package_optional_text(fields: Fields, name: string): string | null {
  return fields[name] === null ? null : package_text(fields, name);
}

function package_count(fields: Fields, name: string): number {
  const value = fields[name];
  if (typeof value !== 'number' || !Number.isInteger(value) || value < 0) throw invalid(name, '必须是非负整数');
  if (!Number.isSafeInteger(value)) throw invalid(name, '超出安全范围');
  return value;
}

function package_optional_count(fields: Fields, name: string): number | null {
  return fields[name] === null ? null : package_count(fields, name);
}

function package_flag(fields: Fields, name: string, required?: boolean): boolean {
  const value = fields[name];
  if (typeof value !== 'boolean') throw invalid(name);
  if (required !== undefined && value !== required) throw invalid(name, `必须是 ${required}`);
  return value;
}

function package_sha256(fields: Fields, name: string, optional = false): string | null {
  const value = fields[name];
  if (optional && value === null) return null;
  if (typeof value !== 'string' || !k_sha256.test(value)) throw invalid(name, '不是小写 SHA-256');
  return value;
}

function submission_summary(value: unknown): SubmissionSummary {
  if (typeof value !== 'object' || value === null || Array.isArray(value)) throw invalid('summary', '必须是对象');
  const f = value as Fields;
  return {
    projectName: package_text(f, 'projectName'),
    blockCount: package_count(f, 'blockCount'),
    workspaceSha256: package_sha256(f, 'workspaceSha256') as string,
    generatedCodeSha256: package_sha256(f, 'generatedCodeSha256') as string,
    boardName: package_text(f, 'boardName'),
    boardId: package_text(f, 'boardId'),
    boardPackageId: package_text(f, 'boardPackageId'),
    fqbn: package_text(f, 'fqbn'),
    coreId: package_text(f, 'coreId'),
    coreVersion: package_optional_text(f, 'coreVersion'),
    compileState: package_text(f, 'compileState'),
    compileRecordedAt: package_optional_text(f, 'compileRecordedAt'),
    flashUsedBytes: package_optional_count(f, 'flashUsedBytes'),
    flashTotalBytes: package_optional_count(f, 'flashTotalBytes'),
    ramUsedBytes: package_optional_count(f, 'ramUsedBytes'),
    ramTotalBytes: package_optional_count(f, 'ramTotalBytes'),
    dependencyLockAvailable: package_flag(f, 'dependencyLockAvailable'),
    dependencyLockSha256: package_sha256(f, 'dependencyLockSha256', true),
    dependencyCount: package_count(f, 'dependencyCount'),
    dependenciesAllVersioned: package_flag(f, 'dependenciesAllVersioned'),
    hardwareState: package_text(f, 'hardwareState'),
    hardwareChip: package_optional_text(f, 'hardwareChip'),
    hardwareFlashBytes: package_optional_count(f, 'hardwareFlashBytes'),
    hardwarePsramBytes: package_optional_count(f, 'hardwarePsramBytes'),
    checkpointCount: package_count(f, 'checkpointCount'),
    healthSummary: package_text(f, 'healthSummary'),
    healthPassCount: package_count(f, 'healthPassCount'),
    healthWarningCount: package_count(f, 'healthWarningCount'),
    healthErrorCount: package_count(f, 'healthErrorCount'),
    healthInfoCount: package_count(f, 'healthInfoCount'),
  };
}

/** The number of entries a package of the scope holds besides the two report files. */
function expected_files(scope: SourceScope, lock: boolean, evidence: boolean): number {
  const sources = scope === 'no_source' ? 0 : scope === 'editable_and_generated' ? 2 : 1;
  return 2 + sources + (lock ? 1 : 0) + (evidence ? 1 : 0);
}

function submission_result(fields: Fields): SubmissionResult {
  const packageFileName = package_text(fields, 'packageFileName');
  if (!k_package_name.test(packageFileName)) throw invalid('packageFileName');
  if (fields.schemaVersion !== 1) throw invalid('schemaVersion');
  const sourceScope = fields.sourceScope as SourceScope;
  if (!k_scopes.includes(sourceScope)) throw invalid('sourceScope');
  const result: SubmissionResult = {
    packageFileName,
    packageSha256: package_sha256(fields, 'packageSha256') as string,
    schemaVersion: 1,
    includedFiles: package_count(fields, 'includedFiles'),
    sourceScope,
    hasDependencyLock: package_flag(fields, 'hasDependencyLock'),
    hasBuildEvidence: package_flag(fields, 'hasBuildEvidence'),
    summary: submission_summary(fields.summary),
    integrityVerified: package_flag(fields, 'integrityVerified', true) as true,
    publisherIdentityVerified: package_flag(fields, 'publisherIdentityVerified', false) as false,
    authenticityMessage: package_text(fields, 'authenticityMessage'),
    networkUsed: package_flag(fields, 'networkUsed', false) as false,
    uploadPerformed: package_flag(fields, 'uploadPerformed', false) as false,
  };
  if (result.includedFiles !== expected_files(sourceScope, result.hasDependencyLock, result.hasBuildEvidence)) {
    throw new AnswerError('project.zarnpkg 返回的 includedFiles 与源码范围和实际载荷标志不一致');
  }
  return result;
}

export function read_submission_export(value: unknown): SubmissionExportResult {
  const fields = object_of(value, 'project.zarnpkg 返回字段 result 必须是对象');
  if (fields.schemaVersion !== 1) throw new AnswerError('导出返回了未知的 project.zarnpkg schemaVersion');
  return { ...submission_result(fields), outputPath: package_text(fields, 'outputPath') };
}

export function read_submission_inspection(value: unknown): SubmissionInspection {
  const fields = object_of(value, 'project.zarnpkg 返回字段 result 必须是对象');
  if (fields.schemaVersion !== 1) throw new AnswerError('不支持的 project.zarnpkg schemaVersion');
  if (fields.format !== 'zarn-project-package' || fields.kind !== 'project-submission') throw new AnswerError('project.zarnpkg 的 format 或 kind 无效');
  if (fields.valid !== true) throw invalid('valid', '必须是 true');
  const generatedAt = fields.generatedAt;
  if (typeof generatedAt !== 'string' || Number.isNaN(Date.parse(generatedAt))) throw new AnswerError('project.zarnpkg 的 generatedAt 无效');
  const by = object_of(fields.generatedBy, 'project.zarnpkg 返回字段 generatedBy 必须是对象');
  const result = submission_result(fields);
  const acknowledged = package_flag(fields, 'sourceDisclosureAcknowledged');
  if (acknowledged !== (result.sourceScope !== 'no_source')) throw new AnswerError('project.zarnpkg 的源码范围与披露确认不一致');
  if (result.hasDependencyLock && !result.summary.dependencyLockAvailable) throw new AnswerError('project.zarnpkg 附加了依赖锁，但摘要声明依赖锁不可用');
  return {
    ...result,
    valid: true,
    format: 'zarn-project-package',
    kind: 'project-submission',
    generatedBy: { product: package_text(by, 'product'), version: package_text(by, 'version'), component: package_text(by, 'component') },
    generatedAt,
    sourceDisclosureAcknowledged: acknowledged,
  };
}
