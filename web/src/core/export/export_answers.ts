// The core's answers to the four export commands, checked field by field before anything is shown: a
// malformed answer is an error, never a partial display.

import type { TextPick } from '../locale/locale';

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

function text(pick: TextPick, fields: Fields, name: string): string {
  const value = fields[name];
  if (typeof value !== 'string' || value.trim() === '') throw new AnswerError(pick(`诊断包返回缺少有效字段：${name}`, `The diagnostic bundle answer lacks a valid field: ${name}`));
  return value;
}

function count(pick: TextPick, fields: Fields, name: string): number {
  const value = fields[name];
  if (typeof value !== 'number' || !Number.isSafeInteger(value) || value < 0) throw new AnswerError(pick(`诊断包返回的计数字段无效：${name}`, `The diagnostic bundle answer has an invalid count field: ${name}`));
  return value;
}

function texts(pick: TextPick, fields: Fields, name: string): string[] {
  const value = fields[name];
  if (!Array.isArray(value) || !value.every((entry) => typeof entry === 'string')) throw new AnswerError(pick(`诊断包返回的列表字段无效：${name}`, `The diagnostic bundle answer has an invalid list field: ${name}`));
  return value as string[];
}

function flag(pick: TextPick, fields: Fields, name: string): boolean {
  const value = fields[name];
  if (typeof value !== 'boolean') throw new AnswerError(pick(`诊断包返回的布尔字段无效：${name}`, `The diagnostic bundle answer has an invalid true/false field: ${name}`));
  return value;
}

function diagnostic_summary(pick: TextPick, value: unknown): DiagnosticSummary {
  if (typeof value !== 'object' || value === null || Array.isArray(value)) throw new AnswerError(pick('诊断包返回的中文摘要无效', 'The diagnostic bundle answer has an invalid Chinese summary'));
  const fields = value as Fields;
  return {
    title: text(pick, fields, 'title'),
    contentLevel: text(pick, fields, 'contentLevel'),
    board: text(pick, fields, 'board'),
    core: text(pick, fields, 'core'),
    fqbn: text(pick, fields, 'fqbn'),
    flash: text(pick, fields, 'flash'),
    missingCore: flag(pick, fields, 'missingCore'),
    failureStage: text(pick, fields, 'failureStage'),
    sourceIncluded: flag(pick, fields, 'sourceIncluded'),
  };
}

export function read_diagnostic_export(pick: TextPick, value: unknown): DiagnosticExportResult {
  const fields = object_of(value, pick('诊断包导出结果无效', 'The diagnostic bundle export result is invalid'));
  return {
    outputPath: text(pick, fields, 'outputPath'),
    includedFiles: count(pick, fields, 'includedFiles'),
    missingItems: count(pick, fields, 'missingItems'),
    omittedItems: count(pick, fields, 'omittedItems'),
    warnings: texts(pick, fields, 'warnings'),
    summary: diagnostic_summary(pick, fields.summary),
  };
}

/** An inspection the dialog may show: valid and without network use or upload. */
export function read_diagnostic_inspection(pick: TextPick, value: unknown): DiagnosticInspection {
  const fields = object_of(value, pick('诊断包检查结果无效', 'The diagnostic bundle check result is invalid'));
  const inspection = {
    valid: flag(pick, fields, 'valid'),
    schemaVersion: count(pick, fields, 'schemaVersion'),
    includedFiles: count(pick, fields, 'includedFiles'),
    missingItems: count(pick, fields, 'missingItems'),
    warnings: texts(pick, fields, 'warnings'),
    summary: diagnostic_summary(pick, fields.summary),
    networkUsed: flag(pick, fields, 'networkUsed'),
    uploadPerformed: flag(pick, fields, 'uploadPerformed'),
  };
  if (!inspection.valid) throw new AnswerError(pick('诊断包未通过本地完整性检查', 'The diagnostic bundle failed the local integrity check'));
  if (inspection.networkUsed || inspection.uploadPerformed) throw new AnswerError(pick('该文件声明使用了网络或自动上传，已拒绝作为本地诊断包打开', 'The file declares network use or an automatic upload; it was refused as a local diagnostic bundle'));
  return inspection;
}

// ---- Submission packages ----

const k_package_name = /^[^\\/:\0]+\.zarnpkg$/i;
const k_sha256 = /^[0-9a-f]{64}$/;
const k_scopes: readonly SourceScope[] = ['no_source', 'editable_project', 'generated_source', 'editable_and_generated'];

function invalid(pick: TextPick, name: string, what = pick('无效', 'is invalid')): AnswerError {
  return new AnswerError(pick(`project.zarnpkg 返回字段 ${name} ${what}`, `project.zarnpkg answer field ${name} ${what}`));
}

function package_text(pick: TextPick, fields: Fields, name: string): string {
  const value = fields[name];
  if (typeof value !== 'string' || value.trim() === '') throw invalid(pick, name);
  return value;
}

function package_optional_text(pick: TextPick, fields: Fields, name: string): string | null {
  return fields[name] === null ? null : package_text(pick, fields, name);
}

function package_count(pick: TextPick, fields: Fields, name: string): number {
  const value = fields[name];
  if (typeof value !== 'number' || !Number.isInteger(value) || value < 0) throw invalid(pick, name, pick('必须是非负整数', 'must be a non-negative integer'));
  if (!Number.isSafeInteger(value)) throw invalid(pick, name, pick('超出安全范围', 'is out of the safe range'));
  return value;
}

function package_optional_count(pick: TextPick, fields: Fields, name: string): number | null {
  return fields[name] === null ? null : package_count(pick, fields, name);
}

function package_flag(pick: TextPick, fields: Fields, name: string, required?: boolean): boolean {
  const value = fields[name];
  if (typeof value !== 'boolean') throw invalid(pick, name);
  if (required !== undefined && value !== required) throw invalid(pick, name, pick(`必须是 ${required}`, `must be ${required}`));
  return value;
}

function package_sha256(pick: TextPick, fields: Fields, name: string, optional = false): string | null {
  const value = fields[name];
  if (optional && value === null) return null;
  if (typeof value !== 'string' || !k_sha256.test(value)) throw invalid(pick, name, pick('不是小写 SHA-256', 'is not a lower-case SHA-256'));
  return value;
}

function submission_summary(pick: TextPick, value: unknown): SubmissionSummary {
  if (typeof value !== 'object' || value === null || Array.isArray(value)) throw invalid(pick, 'summary', pick('必须是对象', 'must be an object'));
  const f = value as Fields;
  return {
    projectName: package_text(pick, f, 'projectName'),
    blockCount: package_count(pick, f, 'blockCount'),
    workspaceSha256: package_sha256(pick, f, 'workspaceSha256') as string,
    generatedCodeSha256: package_sha256(pick, f, 'generatedCodeSha256') as string,
    boardName: package_text(pick, f, 'boardName'),
    boardId: package_text(pick, f, 'boardId'),
    boardPackageId: package_text(pick, f, 'boardPackageId'),
    fqbn: package_text(pick, f, 'fqbn'),
    coreId: package_text(pick, f, 'coreId'),
    coreVersion: package_optional_text(pick, f, 'coreVersion'),
    compileState: package_text(pick, f, 'compileState'),
    compileRecordedAt: package_optional_text(pick, f, 'compileRecordedAt'),
    flashUsedBytes: package_optional_count(pick, f, 'flashUsedBytes'),
    flashTotalBytes: package_optional_count(pick, f, 'flashTotalBytes'),
    ramUsedBytes: package_optional_count(pick, f, 'ramUsedBytes'),
    ramTotalBytes: package_optional_count(pick, f, 'ramTotalBytes'),
    dependencyLockAvailable: package_flag(pick, f, 'dependencyLockAvailable'),
    dependencyLockSha256: package_sha256(pick, f, 'dependencyLockSha256', true),
    dependencyCount: package_count(pick, f, 'dependencyCount'),
    dependenciesAllVersioned: package_flag(pick, f, 'dependenciesAllVersioned'),
    hardwareState: package_text(pick, f, 'hardwareState'),
    hardwareChip: package_optional_text(pick, f, 'hardwareChip'),
    hardwareFlashBytes: package_optional_count(pick, f, 'hardwareFlashBytes'),
    hardwarePsramBytes: package_optional_count(pick, f, 'hardwarePsramBytes'),
    checkpointCount: package_count(pick, f, 'checkpointCount'),
    healthSummary: package_text(pick, f, 'healthSummary'),
    healthPassCount: package_count(pick, f, 'healthPassCount'),
    healthWarningCount: package_count(pick, f, 'healthWarningCount'),
    healthErrorCount: package_count(pick, f, 'healthErrorCount'),
    healthInfoCount: package_count(pick, f, 'healthInfoCount'),
  };
}

/** The number of entries a package of the scope holds besides the two report files. */
function expected_files(scope: SourceScope, lock: boolean, evidence: boolean): number {
  const sources = scope === 'no_source' ? 0 : scope === 'editable_and_generated' ? 2 : 1;
  return 2 + sources + (lock ? 1 : 0) + (evidence ? 1 : 0);
}

function submission_result(pick: TextPick, fields: Fields): SubmissionResult {
  const packageFileName = package_text(pick, fields, 'packageFileName');
  if (!k_package_name.test(packageFileName)) throw invalid(pick, 'packageFileName');
  if (fields.schemaVersion !== 1) throw invalid(pick, 'schemaVersion');
  const sourceScope = fields.sourceScope as SourceScope;
  if (!k_scopes.includes(sourceScope)) throw invalid(pick, 'sourceScope');
  const result: SubmissionResult = {
    packageFileName,
    packageSha256: package_sha256(pick, fields, 'packageSha256') as string,
    schemaVersion: 1,
    includedFiles: package_count(pick, fields, 'includedFiles'),
    sourceScope,
    hasDependencyLock: package_flag(pick, fields, 'hasDependencyLock'),
    hasBuildEvidence: package_flag(pick, fields, 'hasBuildEvidence'),
    summary: submission_summary(pick, fields.summary),
    integrityVerified: package_flag(pick, fields, 'integrityVerified', true) as true,
    publisherIdentityVerified: package_flag(pick, fields, 'publisherIdentityVerified', false) as false,
    authenticityMessage: package_text(pick, fields, 'authenticityMessage'),
    networkUsed: package_flag(pick, fields, 'networkUsed', false) as false,
    uploadPerformed: package_flag(pick, fields, 'uploadPerformed', false) as false,
  };
  if (result.includedFiles !== expected_files(sourceScope, result.hasDependencyLock, result.hasBuildEvidence)) {
    throw new AnswerError(pick('project.zarnpkg 返回的 includedFiles 与源码范围和实际载荷标志不一致', 'project.zarnpkg answered an includedFiles that does not match the source scope and the payload flags'));
  }
  return result;
}

export function read_submission_export(pick: TextPick, value: unknown): SubmissionExportResult {
  const fields = object_of(value, pick('project.zarnpkg 返回字段 result 必须是对象', 'project.zarnpkg answer field result must be an object'));
  if (fields.schemaVersion !== 1) throw new AnswerError(pick('导出返回了未知的 project.zarnpkg schemaVersion', 'The export answered an unknown project.zarnpkg schemaVersion'));
  return { ...submission_result(pick, fields), outputPath: package_text(pick, fields, 'outputPath') };
}

export function read_submission_inspection(pick: TextPick, value: unknown): SubmissionInspection {
  const fields = object_of(value, pick('project.zarnpkg 返回字段 result 必须是对象', 'project.zarnpkg answer field result must be an object'));
  if (fields.schemaVersion !== 1) throw new AnswerError(pick('不支持的 project.zarnpkg schemaVersion', 'Unsupported project.zarnpkg schemaVersion'));
  if (fields.format !== 'zarn-project-package' || fields.kind !== 'project-submission') throw new AnswerError(pick('project.zarnpkg 的 format 或 kind 无效', 'The format or kind of project.zarnpkg is invalid'));
  if (fields.valid !== true) throw invalid(pick, 'valid', pick('必须是 true', 'must be true'));
  const generatedAt = fields.generatedAt;
  if (typeof generatedAt !== 'string' || Number.isNaN(Date.parse(generatedAt))) throw new AnswerError(pick('project.zarnpkg 的 generatedAt 无效', 'The generatedAt of project.zarnpkg is invalid'));
  const by = object_of(fields.generatedBy, pick('project.zarnpkg 返回字段 generatedBy 必须是对象', 'project.zarnpkg answer field generatedBy must be an object'));
  const result = submission_result(pick, fields);
  const acknowledged = package_flag(pick, fields, 'sourceDisclosureAcknowledged');
  if (acknowledged !== (result.sourceScope !== 'no_source')) throw new AnswerError(pick('project.zarnpkg 的源码范围与披露确认不一致', 'The source scope of project.zarnpkg does not match its disclosure acknowledgement'));
  if (result.hasDependencyLock && !result.summary.dependencyLockAvailable) throw new AnswerError(pick('project.zarnpkg 附加了依赖锁，但摘要声明依赖锁不可用', 'project.zarnpkg carries a dependency lock, but its summary says no lock is available'));
  return {
    ...result,
    valid: true,
    format: 'zarn-project-package',
    kind: 'project-submission',
    generatedBy: { product: package_text(pick, by, 'product'), version: package_text(pick, by, 'version'), component: package_text(pick, by, 'component') },
    generatedAt,
    sourceDisclosureAcknowledged: acknowledged,
  };
}
