import type { Translate } from '../../i18n/i18n';
// The package quality report as the library manager and the board passport show it: read
// defensively, checks ordered by weight, local paths in messages masked.

export type QualityStatus = 'pending' | 'passed' | 'passed_with_warnings' | 'failed';

export interface QualityCheck {
  code: string;
  status: 'error' | 'warning' | 'passed';
  message: string;
}

export interface QualityReport {
  status: QualityStatus;
  error_count: number;
  warning_count: number;
  checks: QualityCheck[];
  source_content_sha256: string | null;
  validator_id: string;
  validator_version: string;
  ruleset_version: string;
  certification_level: string;
  generated_at: string;
  contract_sha256: string;
  package_kind: string;
  package_id: string;
}

type Fields = Record<string, unknown>;

function is_fields(value: unknown): value is Fields {
  return typeof value === 'object' && value !== null && !Array.isArray(value);
}

function text(value: unknown): string {
  return typeof value === 'string' ? value.trim() : typeof value === 'number' ? String(value) : '';
}

function count(value: unknown): number {
  return typeof value === 'number' && Number.isInteger(value) && value >= 0 ? value : 0;
}

const k_statuses: QualityStatus[] = ['passed', 'passed_with_warnings', 'failed'];
const k_check_order = { error: 0, warning: 1, passed: 2 } as const;

/** The report; "pending" when there is none. */
export function read_quality_report(value: unknown): QualityReport {
  const report = is_fields(value) ? value : {};
  const status = k_statuses.find((known) => known === report.status) ?? 'pending';
  const checks = (Array.isArray(report.checks) ? report.checks : []).filter(is_fields).map((check): QualityCheck => ({
    code: text(check.code),
    status: check.status === 'error' || check.status === 'warning' ? check.status : 'passed',
    message: text(check.message),
  }));
  checks.sort((a, b) => k_check_order[a.status] - k_check_order[b.status]);
  const sha = text(report.source_content_sha256);
  return {
    status,
    error_count: count(report.error_count),
    warning_count: count(report.warning_count),
    checks,
    source_content_sha256: /^[0-9a-f]{64}$/i.test(sha) ? sha : null,
    validator_id: text(report.validator_id),
    validator_version: text(report.validator_version),
    ruleset_version: text(report.ruleset_version),
    certification_level: text(report.certification_level),
    generated_at: text(report.generated_at),
    contract_sha256: text(report.contract_sha256),
    package_kind: text(report.package_kind),
    package_id: text(report.package_id),
  };
}

/** The status's title and explanation. */
export function status_texts(status: QualityStatus, t: Translate): { title: string; explanation: string } {
  switch (status) {
    case 'passed':
      return { title: t('libraries:qualityReport.localCheckPassed'), explanation: t('libraries:qualityReport.noDefiniteProblemThatBlocks') };
    case 'passed_with_warnings':
      return { title: t('libraries:qualityReport.passedWithWarnings'), explanation: t('libraries:qualityReport.allowedToLoadWithCompatibility') };
    case 'failed':
      return { title: t('libraries:qualityReport.blocked'), explanation: t('libraries:qualityReport.itHasDefiniteErrorsAnd') };
    default:
      return { title: t('libraries:qualityReport.notChecked'), explanation: t('libraries:qualityReport.thereIsNoLocalQuality') };
  }
}

// Quoted Windows or user-folder paths, bare drive paths, home and temporary folders, file addresses.
const k_local_paths: RegExp[] = [
  /file:\/\/\/[^\s"'<>]*/gi,
  /(["'])(?:[A-Za-z]:[\\/]|\/(?:home|Users|root)\/)[^"']*\1/g,
  /\b[A-Za-z]:[\\/][^\s"'<>]*/g,
  /(?:~|\/home\/[^/\s"']+|\/Users\/[^/\s"']+|\/root)(?:\/[^\s"'<>]*)?/g,
  /\/(?:tmp|var\/tmp|var\/folders)(?:\/[^\s"'<>]*)?/g,
];

/** The check message with local paths masked; "检查已完成" when it is empty. */
export function masked_message(message: string, t: Translate): string {
  if (message.trim() === '') return t('libraries:qualityReport.checkFinished');
  const mask = t('libraries:qualityReport.localPath');
  return k_local_paths.reduce((masked, pattern) => masked.replace(pattern, mask), message);
}

/** The evidence level's text; "local-static" has its own. */
export function certification_text(level: string, t: Translate): string {
  return level === 'local-static' ? t('libraries:qualityReport.localStaticCheck') : level;
}
