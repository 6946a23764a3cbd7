// The resource budget: program space and RAM of the last successful build against the board's
// limits, the change since the build before, and what caused it when the linker map proves it.
import { useTranslation } from 'react-i18next';
import type { ResourceReport, ResourceReportEntry } from '../../core/resource_figures/resource_report';
import { growth_explanation, physical_memory_check } from '../../core/resource_figures/resource_report';
import { attribute_resources, shown_group_label } from '../../core/resource_figures/linker_map';
import { format_bytes } from '../../core/resource_figures/size_figures';
import { is_english } from '../../i18n/i18n';
import { parse_board_text, type BoardText } from '../../core/board_text/board_text';

function signed_bytes(bytes: number): string {
  return `${bytes > 0 ? '+' : bytes < 0 ? '−' : '±'}${format_bytes(Math.abs(bytes))}`;
}

function UsageBar({ kind, label, entry }: { kind: 'flash' | 'ram'; label: string; entry: ResourceReportEntry | null }) {
  const { t } = useTranslation();
  if (!entry) return null;
  const delta =
    entry.deltaBytes === undefined
      ? null
      : entry.deltaPercentagePoints === undefined
        ? signed_bytes(entry.deltaBytes)
        : `${signed_bytes(entry.deltaBytes)} (${entry.deltaPercentagePoints >= 0 ? '+' : ''}${entry.deltaPercentagePoints.toFixed(1)} pp)`;
  return (
    <div className={`resource-usage ${entry.level}`} data-zarn-resource={kind} data-zarn-used-bytes={entry.usedBytes} data-zarn-total-bytes={entry.totalBytes}>
      <div className="resource-usage-head">
        <strong>{label}</strong>
        <span>
          {format_bytes(entry.usedBytes)}
          {entry.capacityKnown && ` / ${format_bytes(entry.totalBytes)} · ${entry.percent.toFixed(1)}%`}
        </span>
      </div>
      {entry.capacityKnown ? (
        <div className="resource-bar" role="meter" aria-label={label} aria-valuemin={0} aria-valuemax={entry.totalBytes} aria-valuenow={entry.usedBytes}>
          <span style={{ width: `${Math.min(100, entry.percent)}%` }} />
        </div>
      ) : (
        <span className="muted">{t('build:resourcePanel.capacityUnknown')}</span>
      )}
      <span className="muted">
        {entry.capacityKnown && `${t('build:resourcePanel.free')} ${format_bytes(entry.freeBytes)}`}
        {delta && ` · ${t('build:resourcePanel.sinceLast')} ${delta}`}
        {entry.baselineCapacityChanged && ` · ${t('build:resourcePanel.capacityChanged')}`}
      </span>
    </div>
  );
}

const k_flash_checks: Record<string, string> = {
  match: 'build:resourcePanel.configuredFlashMatchesTheBoard',
  'configured-larger': 'build:resourcePanel.configuredFlashIsLargerThan',
  'configured-smaller': 'build:resourcePanel.configuredFlashIsSmallerThan',
};

export function ResourceBudgetPanel({ report, note, configurationBoard = null }: { report: ResourceReport | null; note?: string; configurationBoard?: BoardText | null }) {
  const { t, i18n } = useTranslation();
  const isEnglish = is_english(i18n.language);
  if (!report) {
    return (
      <section className="build-report resource-panel" data-zarn-role="resource-budget">
        {note && <p className="resource-note">{note}</p>}
        <p className="muted">{t('build:resourcePanel.noFiguresYetASuccessful')}</p>
      </section>
    );
  }
  const attribution =
    report.flash && report.ram
      ? attribute_resources(report.linkerMapSummary, report.baselineLinkerMapSummary, {
          fqbn: report.fqbn,
          flashUsed: report.flash.usedBytes,
          flashDelta: report.flash.deltaBytes ?? 0,
          ramUsed: report.ram.usedBytes,
          ramDelta: report.ram.deltaBytes ?? 0,
          recordedAt: report.recordedAt,
        })
      : null;
  const growth = growth_explanation(report, attribution, isEnglish ? 'en-US' : 'zh-CN');
  const memory = report.uploaderMemory;
  const built = parse_board_text(report.fqbn);
  const esp = ['esp32', 'esp8266'].includes(built?.package ?? '');
  const check = esp ? physical_memory_check(built ?? configurationBoard, memory) : null;
  return (
    <section className="build-report resource-panel" data-zarn-role="resource-budget" data-zarn-growth={growth.status}>
      <header>
        <h3>{t('build:resourcePanel.resourceBudget')}</h3>
        <span className="muted">{report.fqbn}</span>
      </header>
      {note && <p className="resource-note">{note}</p>}
      <UsageBar kind="flash" label={t('build:resourcePanel.programSpace')} entry={report.flash} />
      <UsageBar kind="ram" label="RAM" entry={report.ram} />
      <p className={`resource-growth ${growth.status}`}>{growth.message}</p>
      {growth.contributions.length > 0 && (
        <ul className="resource-contributions">
          {growth.contributions.map((item) => (
            <li key={item.id} title={item.evidence.locator}>
              {shown_group_label(item.id, item.label, t)}: Flash {signed_bytes(item.flashDeltaBytes)}, RAM {signed_bytes(item.ramDeltaBytes)}
            </li>
          ))}
        </ul>
      )}
      {memory && (
        <p className="muted">
          {t('build:resourcePanel.measured')}: Flash {format_bytes(memory.flashBytes)} · PSRAM {format_bytes(memory.psramBytes)}
        </p>
      )}
      {check && check.flash !== 'unknown' && <p className={`resource-check ${check.flash}`}>{t(k_flash_checks[check.flash])}</p>}
      {check?.psramDisabledButPresent && (
        <p className="resource-check configured-smaller">{t('build:resourcePanel.theBoardHasPsramBut')}</p>
      )}
    </section>
  );
}
