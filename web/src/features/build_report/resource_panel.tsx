// The resource budget: program space and RAM of the last successful build against the board's
// limits, the change since the build before, and what caused it when the linker map proves it.
import type { ResourceReport, ResourceReportEntry } from '../../core/resource_figures/resource_report';
import { growth_explanation, physical_memory_check } from '../../core/resource_figures/resource_report';
import { attribute_resources, shown_group_label } from '../../core/resource_figures/linker_map';
import { format_bytes } from '../../core/resource_figures/size_figures';
import { useBilingual } from '../../i18n/i18n';

function signed_bytes(bytes: number): string {
  return `${bytes > 0 ? '+' : bytes < 0 ? '−' : '±'}${format_bytes(Math.abs(bytes))}`;
}

function UsageBar({ kind, label, entry }: { kind: 'flash' | 'ram'; label: string; entry: ResourceReportEntry | null }) {
  const { pick } = useBilingual();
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
        <span className="muted">{pick('容量未知', 'Capacity unknown')}</span>
      )}
      <span className="muted">
        {entry.capacityKnown && `${pick('剩余', 'Free')} ${format_bytes(entry.freeBytes)}`}
        {delta && ` · ${pick('较上次', 'Since last')} ${delta}`}
        {entry.baselineCapacityChanged && ` · ${pick('容量配置已变化', 'Capacity changed')}`}
      </span>
    </div>
  );
}

const k_flash_checks: Record<string, [string, string]> = {
  match: ['Flash 配置与实测一致', 'Configured flash matches the board'],
  'configured-larger': ['Flash 配置大于开发板实测容量', 'Configured flash is larger than the board has'],
  'configured-smaller': ['Flash 配置小于开发板实测容量', 'Configured flash is smaller than the board has'],
};

export function ResourceBudgetPanel({ report, note, configurationFqbn = '' }: { report: ResourceReport | null; note?: string; configurationFqbn?: string }) {
  const { pick, isEnglish } = useBilingual();
  if (!report) {
    return (
      <section className="build-report resource-panel" data-zarn-role="resource-budget">
        {note && <p className="resource-note">{note}</p>}
        <p className="muted">{pick('暂无资源数据：编译成功后显示固件占用。', 'No figures yet: a successful build shows the firmware size.')}</p>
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
  const esp = /^esp(32|8266):/.test(report.fqbn);
  const check = esp ? physical_memory_check(report.fqbn, configurationFqbn, memory) : null;
  return (
    <section className="build-report resource-panel" data-zarn-role="resource-budget" data-zarn-growth={growth.status}>
      <header>
        <h3>{pick('资源预算', 'Resource budget')}</h3>
        <span className="muted">{report.fqbn}</span>
      </header>
      {note && <p className="resource-note">{note}</p>}
      <UsageBar kind="flash" label={pick('程序空间', 'Program space')} entry={report.flash} />
      <UsageBar kind="ram" label="RAM" entry={report.ram} />
      <p className={`resource-growth ${growth.status}`}>{growth.message}</p>
      {growth.contributions.length > 0 && (
        <ul className="resource-contributions">
          {growth.contributions.map((item) => (
            <li key={item.id} title={item.evidence.locator}>
              {shown_group_label(item.id, item.label, pick)}: Flash {signed_bytes(item.flashDeltaBytes)}, RAM {signed_bytes(item.ramDeltaBytes)}
            </li>
          ))}
        </ul>
      )}
      {memory && (
        <p className="muted">
          {pick('实测', 'Measured')}: Flash {format_bytes(memory.flashBytes)} · PSRAM {format_bytes(memory.psramBytes)}
        </p>
      )}
      {check && check.flash !== 'unknown' && <p className={`resource-check ${check.flash}`}>{pick(...k_flash_checks[check.flash])}</p>}
      {check?.psramDisabledButPresent && (
        <p className="resource-check configured-smaller">{pick('开发板带 PSRAM，但当前配置未启用', 'The board has PSRAM, but it is disabled in the settings')}</p>
      )}
    </section>
  );
}
