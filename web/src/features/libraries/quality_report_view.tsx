// The package quality report: a badge with its status and the report section, for libraries here and
// for the board passport.
import { useBilingual } from '../../i18n/i18n';
import { certification_text, masked_message, read_quality_report, status_texts, type QualityStatus } from '../../core/libraries/quality_report';

const k_status_icons: Record<QualityStatus, string> = { pending: '…', passed: '✓', passed_with_warnings: '!', failed: '✕' };

export function QualityBadge({ report }: { report: unknown }) {
  const { pick } = useBilingual();
  const { status } = read_quality_report(report);
  return (
    <span className={`badge quality-badge quality-${status}`} data-zarn-quality-status={status}>
      {k_status_icons[status]} {status_texts(status, pick).title}
    </span>
  );
}

export function QualityReportView({ report, source, schemaVersion }: { report: unknown; source?: string; schemaVersion?: number | null }) {
  const { pick } = useBilingual();
  const read = read_quality_report(report);
  const { explanation } = status_texts(read.status, pick);
  const rows: [string, string][] = [
    [pick('来源', 'Source'), source ?? ''],
    [pick('元数据版本', 'Metadata version'), schemaVersion != null ? `schema v${schemaVersion}` : pick('未声明', 'Not declared')],
    [pick('内容 SHA-256', 'Content SHA-256'), read.source_content_sha256 ?? pick('未记录', 'Not recorded')],
    [pick('校验器', 'Validator'), [read.validator_id, read.validator_version].filter(Boolean).join(' ')],
    [pick('规则集', 'Ruleset'), read.ruleset_version],
    [pick('证据等级', 'Evidence level'), certification_text(read.certification_level, pick)],
    [pick('生成时间', 'Generated at'), read.generated_at],
    [pick('规则哈希', 'Rules hash'), read.contract_sha256],
  ];
  return (
    <section className="quality-report" data-zarn-role="package-quality-report" data-zarn-quality-status={read.status}>
      <h4>
        {pick('包质量报告', 'Package quality report')} <QualityBadge report={report} />
      </h4>
      <p className="muted">{explanation}</p>
      <p>
        {pick(`${read.error_count} 项阻止`, `${read.error_count} blocking`)} · {pick(`${read.warning_count} 项提示`, `${read.warning_count} warnings`)}
      </p>
      <dl className="quality-facts">
        {rows
          .filter(([, value]) => value !== '')
          .map(([label, value]) => (
            <div key={label}>
              <dt>{label}</dt>
              <dd>{value}</dd>
            </div>
          ))}
      </dl>
      <details open={read.status === 'failed'}>
        <summary>{pick('检查项', 'Checks')}</summary>
        <ul className="plain-list">
          {read.checks.map((check, index) => (
            <li key={`${check.code}:${index}`} data-zarn-check-status={check.status}>
              <code>{check.code}</code> {masked_message(check.message, pick)}
            </li>
          ))}
        </ul>
      </details>
      <p className="muted">{pick('本机静态检查不代表 Zarn 官方背书，也不等同于发布者签名或真板验证。', 'A local static check is no Zarn endorsement, no publisher signature and no test on a real board.')}</p>
    </section>
  );
}
