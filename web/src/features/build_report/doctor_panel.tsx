// The compile doctor: the route, times, caches and fast-route evidence of the last build, and what to do.
import { useTranslation } from 'react-i18next';
import type { CompileDoctorReport } from '../../core/compile_doctor/doctor_report';
import { format_duration, route_name } from '../../core/compile_doctor/doctor_report';
import type { ViewMode } from '../../core/layout/docks';
import { is_english } from '../../i18n/i18n';

const k_identity_sources: Record<string, string> = {
  'process-memory': 'build:doctorPanel.identityReusedInProcess',
  'persistent-metadata': 'build:doctorPanel.identityReusedFromStoredEvidence',
  'strong-content': 'build:doctorPanel.strongContentCheck',
};

function miss_reason_text(reason: string, translate: (key: string, fallback: string) => string): string {
  return translate(`build:doctor.missReason.${reason}`, reason.replace(/_/g, ' '));
}

function List({ title, items }: { title: string; items: readonly string[] }) {
  if (items.length === 0) return null;
  return (
    <div className="doctor-list">
      <h4>{title}</h4>
      <ul>
        {items.map((item, index) => (
          <li key={index}>{item}</li>
        ))}
      </ul>
    </div>
  );
}

export function CompileDoctorPanel({ report, compiling, viewMode }: { report: CompileDoctorReport | null; compiling: boolean; viewMode: ViewMode }) {
  const { t, i18n } = useTranslation();
  const isEnglish = is_english(i18n.language);
  if (!report) {
    return compiling ? (
      <section className="build-report doctor-panel" data-zarn-role="compile-doctor">
        <p className="muted">{t('build:doctor.collecting')}</p>
      </section>
    ) : null;
  }
  const translate = (key: string, fallback: string) => t(key, { defaultValue: fallback });
  const chips = [
    report.exactMatch && t('build:doctorPanel.fullArtifacts'),
    report.coreCache && t('build:doctorPanel.coreCache'),
    report.ccacheEnabled && t('build:doctorPanel.compiledObjects'),
    report.warmupReused && t('build:doctorPanel.backgroundWarmUp'),
    report.toolchainIdentitySource && t(k_identity_sources[report.toolchainIdentitySource]),
    report.forcedRebuild && t('build:doctorPanel.forcedRebuild'),
  ].filter((chip): chip is string => typeof chip === 'string');
  const missReasons = report.missReasons.map((reason) => miss_reason_text(reason, translate));
  const showLists = missReasons.length > 0 || report.environmentChanges.length > 0 || report.forgeReasonDetails.length > 0 || report.status !== 'healthy';
  const tiles: [string, string, boolean][] = [
    [t('build:doctorPanel.route'), route_name(report.buildMode, isEnglish), false],
    [t('build:doctorPanel.totalTime'), format_duration(report.totalMs), false],
    [t('build:doctorPanel.actualBuild'), format_duration(report.cliCompileMs), false],
    [t('build:doctorPanel.lockWait'), format_duration(report.lockWaitMs), report.lockWaitMs >= 1000],
  ];
  const details = (
    <>
      <p className="doctor-core" title={report.forgeReasonDetails.join('\n')}>
        <strong>{report.forgeCoreStatusLabel}</strong> <span className="muted">{report.forgeCoreStatusDetail}</span>
      </p>
      <div className="doctor-tiles">
        {tiles.map(([label, value, amber]) => (
          <div key={label} className={`doctor-tile${amber ? ' amber' : ''}`}>
            <span className="muted">{label}</span>
            <strong>{value}</strong>
          </div>
        ))}
      </div>
      {chips.length > 0 && (
        <div className="doctor-chips">
          {chips.map((chip) => (
            <span key={chip} className="chip">
              {chip}
            </span>
          ))}
        </div>
      )}
      {showLists && (
        <>
          <List title={t('build:doctorPanel.cacheChanges')} items={missReasons} />
          <List title={t('build:doctorPanel.environmentChanges')} items={report.environmentChanges} />
          <List title={t('build:doctorPanel.qualificationReasons')} items={report.forgeReasonDetails} />
        </>
      )}
    </>
  );
  return (
    <section className={`build-report doctor-panel ${report.status}`} data-zarn-role="compile-doctor" data-zarn-doctor-status={report.status}>
      <header>
        <h3>{t('build:doctor.healthTitle')}</h3>
        <span className={`doctor-status ${report.status}`}>{t(`build:doctor.status.${report.status}`)}</span>
        {report.forgeDecision && (
          <span className="chip forge" title={report.forgeDecision === 'allow-fast' ? t('build:doctorPanel.passedTheFastRouteQualification') : t('build:doctorPanel.usingThePlatformCompatibleRoute')}>
            Zarn Forge
          </span>
        )}
      </header>
      <p className="doctor-summary">
        <strong>{report.summary}</strong>
        {viewMode === 'engineering' && <span> {report.explanation}</span>}
      </p>
      {(showLists || viewMode === 'simple') && (
        <div className="doctor-list">
          <h4>{t('build:doctorPanel.recommendation')}</h4>
          <p>{report.recommendation}</p>
        </div>
      )}
      {viewMode === 'simple' ? (
        <details>
          <summary>{t('build:doctorPanel.cacheAndEnvironmentDetails')}</summary>
          <p>{report.explanation}</p>
          {details}
        </details>
      ) : (
        details
      )}
    </section>
  );
}
