// The package quality report: a badge with its status and the report section, for libraries here and
// for the board passport.

import { useTranslation } from 'react-i18next';
import { certification_text, masked_message, read_quality_report, status_texts, type QualityStatus } from '../../core/libraries/quality_report';

const k_status_icons: Record<QualityStatus, string> = { pending: '…', passed: '✓', passed_with_warnings: '!', failed: '✕' };

export function QualityBadge({ report }: { report: unknown }) {
  const { t } = useTranslation();
  const { status } = read_quality_report(report);
  return (
    <span className={`badge quality-badge quality-${status}`} data-zarn-quality-status={status}>
      {k_status_icons[status]} {status_texts(status, t).title}
    </span>
  );
}

export function QualityReportView({ report, source, schemaVersion }: { report: unknown; source?: string; schemaVersion?: number | null }) {
  const { t } = useTranslation();
  const read = read_quality_report(report);
  const { explanation } = status_texts(read.status, t);
  const rows: [string, string][] = [
    [t('libraries:qualityReportView.source'), source ?? ''],
    [t('libraries:qualityReportView.metadataVersion'), schemaVersion != null ? `schema v${schemaVersion}` : t('libraries:qualityReportView.notDeclared')],
    [t('libraries:qualityReportView.contentSha256'), read.source_content_sha256 ?? t('libraries:qualityReportView.notRecorded')],
    [t('libraries:qualityReportView.validator'), [read.validator_id, read.validator_version].filter(Boolean).join(' ')],
    [t('libraries:qualityReportView.ruleset'), read.ruleset_version],
    [t('libraries:qualityReportView.evidenceLevel'), certification_text(read.certification_level, t)],
    [t('libraries:qualityReportView.generatedAt'), read.generated_at],
    [t('libraries:qualityReportView.rulesHash'), read.contract_sha256],
  ];
  return (
    <section className="quality-report" data-zarn-role="package-quality-report" data-zarn-quality-status={read.status}>
      <h4>
        {t('libraries:qualityReportView.packageQualityReport')} <QualityBadge report={report} />
      </h4>
      <p className="muted">{explanation}</p>
      <p>
        {t('libraries:qualityReportView.blocking', { error_count: read.error_count })} · {t('libraries:qualityReportView.warnings', { warning_count: read.warning_count })}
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
        <summary>{t('libraries:qualityReportView.checks')}</summary>
        <ul className="plain-list">
          {read.checks.map((check, index) => (
            <li key={`${check.code}:${index}`} data-zarn-check-status={check.status}>
              <code>{check.code}</code> {masked_message(check.message, t)}
            </li>
          ))}
        </ul>
      </details>
      <p className="muted">{t('libraries:qualityReportView.aLocalStaticCheckIs')}</p>
    </section>
  );
}
