// The device check's last report in the engineering health panel.
import { useTranslation } from 'react-i18next';
import type { DeviceHealthReport } from '../../core/device_health/device_health';
import { check_text } from '../../core/device_health/check_texts';
import { summarize_device_health } from '../../core/device_health/device_health';
import { is_english } from '../../i18n/i18n';

const k_state_marks = { error: '✕', warning: '!', unknown: '?', pass: '✓' } as const;

export function DeviceHealthPanel({ report }: { report: DeviceHealthReport | null }) {
  const { i18n, t } = useTranslation();
  const isEnglish = is_english(i18n.language);
  if (!report) return null;
  const summary = summarize_device_health(report, t);
  const rows: [string, string][] = [
    [t('health:deviceHealthPanel.chip'), summary.chip],
    [t('health:deviceHealthPanel.identity'), summary.identity],
    ['Flash', summary.flash],
    ['PSRAM', summary.psram],
    [t('health:deviceHealthPanel.port'), summary.port],
    [t('health:deviceHealthPanel.target'), summary.target],
  ];
  return (
    <section className="device-health" data-zarn-role="device-health-panel" data-zarn-status={summary.status}>
      <h3>{summary.title}</h3>
      <p className="hint">{summary.explanation}</p>
      <dl>
        {rows.map(([name, value]) => (
          <div key={name}>
            <dt>{name}</dt>
            <dd>{value}</dd>
          </div>
        ))}
      </dl>
      <ul>
        {summary.checks.map((check) => (
          <li key={check.id} data-zarn-check-state={check.state}>
            <span aria-hidden="true">{k_state_marks[check.state]}</span> {check_text(check.title, isEnglish)}
            {check.evidence && <div className="muted">{check_text(check.evidence, isEnglish)}</div>}
          </li>
        ))}
      </ul>
    </section>
  );
}
