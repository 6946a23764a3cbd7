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
export function status_texts(status: QualityStatus, pick: (zh: string, en: string) => string): { title: string; explanation: string } {
  switch (status) {
    case 'passed':
      return { title: pick('本地检查通过', 'Local check passed'), explanation: pick('未发现会阻止加载的确定性问题', 'No definite problem that blocks loading was found') };
    case 'passed_with_warnings':
      return { title: pick('通过但有警告', 'Passed with warnings'), explanation: pick('允许加载，但仍有兼容性或可维护性风险', 'Allowed to load, with compatibility or maintenance risks') };
    case 'failed':
      return { title: pick('已阻止', 'Blocked'), explanation: pick('存在确定性错误，不会作为可信扩展加载', 'It has definite errors and is not loaded as a trusted extension') };
    default:
      return { title: pick('尚未检查', 'Not checked'), explanation: pick('还没有可用的本地质量报告', 'There is no local quality report yet') };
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
export function masked_message(message: string, pick: (zh: string, en: string) => string): string {
  if (message.trim() === '') return pick('检查已完成', 'Check finished');
  const mask = pick('[本机路径]', '[local path]');
  return k_local_paths.reduce((masked, pattern) => masked.replace(pattern, mask), message);
}

/** The evidence level's text; "local-static" has its own. */
export function certification_text(level: string, pick: (zh: string, en: string) => string): string {
  return level === 'local-static' ? pick('本机静态检查', 'Local static check') : level;
}
