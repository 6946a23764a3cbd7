// The compile doctor: the route, times, caches and fast-route evidence of the last build, and what to do.
import { useTranslation } from 'react-i18next';
import type { CompileDoctorReport } from '../../core/compile_doctor/doctor_report';
import { format_duration, route_name } from '../../core/compile_doctor/doctor_report';
import type { ViewMode } from '../../core/layout/docks';
import { useBilingual } from '../../i18n/i18n';

const k_identity_sources: Record<string, [string, string]> = {
  'process-memory': ['进程内身份复用', 'Identity reused in process'],
  'persistent-metadata': ['跨进程证据复用', 'Identity reused from stored evidence'],
  'strong-content': ['强内容校验', 'Strong content check'],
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
  const { t } = useTranslation();
  const { pick, isEnglish } = useBilingual();
  if (!report) {
    return compiling ? (
      <section className="build-report doctor-panel" data-zarn-role="compile-doctor">
        <p className="muted">{t('build:doctor.collecting')}</p>
      </section>
    ) : null;
  }
  const translate = (key: string, fallback: string) => t(key, { defaultValue: fallback });
  const chips = [
    report.exactMatch && pick('完整产物', 'Full artifacts'),
    report.coreCache && pick('Core 缓存', 'Core cache'),
    report.ccacheEnabled && pick('编译对象', 'Compiled objects'),
    report.warmupReused && pick('后台预热', 'Background warm-up'),
    report.toolchainIdentitySource && pick(...k_identity_sources[report.toolchainIdentitySource]),
    report.forcedRebuild && pick('本次为强制重建', 'Forced rebuild'),
  ].filter((chip): chip is string => typeof chip === 'string');
  const missReasons = report.missReasons.map((reason) => miss_reason_text(reason, translate));
  const showLists = missReasons.length > 0 || report.environmentChanges.length > 0 || report.forgeReasonDetails.length > 0 || report.status !== 'healthy';
  const tiles: [string, string, boolean][] = [
    [pick('构建路线', 'Route'), route_name(report.buildMode, isEnglish), false],
    [pick('总耗时', 'Total time'), format_duration(report.totalMs), false],
    [pick('实际编译', 'Actual build'), format_duration(report.cliCompileMs), false],
    [pick('锁等待', 'Lock wait'), format_duration(report.lockWaitMs), report.lockWaitMs >= 1000],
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
          <List title={pick('缓存变化', 'Cache changes')} items={missReasons} />
          <List title={pick('环境变化', 'Environment changes')} items={report.environmentChanges} />
          <List title={pick('资格原因', 'Qualification reasons')} items={report.forgeReasonDetails} />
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
          <span className="chip forge" title={report.forgeDecision === 'allow-fast' ? pick('已通过快速路径资格检查', 'Passed the fast-route qualification') : pick('使用平台原生兼容路径', 'Using the platform compatible route')}>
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
          <h4>{pick('建议', 'Recommendation')}</h4>
          <p>{report.recommendation}</p>
        </div>
      )}
      {viewMode === 'simple' ? (
        <details>
          <summary>{pick('查看缓存与环境技术信息', 'Cache and environment details')}</summary>
          <p>{report.explanation}</p>
          {details}
        </details>
      ) : (
        details
      )}
    </section>
  );
}
