// The acceptance report as one printable page: an inline style sheet, no script, every inserted value
// escaped.

import { translator, type Translate } from '../../i18n/i18n';
import type { AcceptanceReport, CheckState } from './acceptance_report';
import { board_capabilities } from './acceptance_report';

export function escape_html(text: string): string {
  return text.replace(/&/g, '&amp;').replace(/</g, '&lt;').replace(/>/g, '&gt;').replace(/"/g, '&quot;').replace(/'/g, '&#39;');
}

/** The unreported text for none; B below 1 KiB, KiB with one decimal below 1 MiB, else MiB with two. */
export function format_size(bytes: number | null, unreported: string): string {
  if (bytes === null) return unreported;
  if (bytes < 1024) return `${bytes} B`;
  if (bytes < 1024 * 1024) return `${(bytes / 1024).toFixed(1)} KiB`;
  return `${(bytes / (1024 * 1024)).toFixed(2)} MiB`;
}

export const k_state_labels: Record<CheckState, string> = { pass: 'health:acceptanceHtml.states.pass', warning: 'health:acceptanceHtml.states.warning', error: 'health:acceptanceHtml.states.error', info: 'health:acceptanceHtml.states.info' };
export const k_build_labels: Record<AcceptanceReport['build']['state'], string> = {
  passed: 'health:acceptanceHtml.buildStates.passed',
  failed: 'health:acceptanceHtml.buildStates.failed',
  'unverified-target': 'health:acceptanceHtml.buildStates.unverifiedTarget',
  'not-run': 'health:acceptanceHtml.buildStates.notRun',
};

const k_style =
  'body{font:14px/1.6 system-ui,sans-serif;color:#172033;max-width:920px;margin:32px auto;padding:0 24px}h2{margin-top:24px;border-bottom:1px solid #dbe3ec}' +
  '.meta{color:#64748b}table{width:100%;border-collapse:collapse}th,td{text-align:left;vertical-align:top;border-bottom:1px solid #e5eaf0;padding:6px}' +
  'code{font:12px ui-monospace,monospace;overflow-wrap:anywhere}@media print{body{margin:0;max-width:none}tr{break-inside:avoid}}';

function lines(text: string): string {
  return escape_html(text).replace(/\r\n|\r|\n/g, '<br>');
}

function used_of(used: number | null, total: number | null, unreported: string): string {
  return `${format_size(used, unreported)} / ${format_size(total, unreported)}`;
}

/** The page in the UI language. */
export function render_acceptance_html(report: AcceptanceReport, language: 'zh-CN' | 'en-US'): string {
  const e = escape_html;
  const t: Translate = translator(language);
  const unreported = t('health:acceptanceHtml.notReported');
  const state_label = (state: CheckState) => t(k_state_labels[state]);
  const { project, target, build, dependencies, hardware, history, notes, health } = report;
  const capabilities = board_capabilities(target.fqbn);
  const checks = health.checks
    .map((item) => {
      const stages = (item.stages ?? []).map((stage) => `<li>${e(stage.title)}${t('health:acceptanceHtml.text')}${e(state_label(stage.state))} · ${e(stage.detail)}</li>`).join('');
      return `<tr><td>${e(state_label(item.state))}</td><td><b>${e(item.title)}</b><br>${e(item.detail)}${stages ? `<ul>${stages}</ul>` : ''}</td><td>${e(item.evidence ?? '—')}</td></tr>`;
    })
    .join('');
  const structure = project.structure.available
    ? `<p>${t('health:acceptanceHtml.topLevelFlows')}${project.structure.topLevelFlowCount ?? unreported}</p><ul>${project.structure.blockTypes.map((entry) => `<li>${e(entry.type)} × ${entry.count}</li>`).join('')}</ul>`
    : `<p>${t('health:acceptanceHtml.theWorkspaceStructureCannotBe')}</p>`;
  const hardwareCard = capabilities.deviceChecks
    ? `<p>${t('health:acceptanceHtml.device')}${e(hardware.state)} · ${e(hardware.chip ?? t('health:acceptanceHtml.chipNotReported'))} · Flash ${format_size(hardware.flashBytes, unreported)} · PSRAM ${format_size(hardware.psramBytes, unreported)}</p>`
    : '';
  const lock = capabilities.dependencyLock
    ? `<h2>${t('health:acceptanceHtml.dependencyLock')}</h2><p>${dependencies.lockAvailable ? t('health:acceptanceHtml.aZarnLockWithContent') : t('health:acceptanceHtml.noZarnLockWithContent')}</p><ul>${dependencies.entries
        .map((entry) => `<li>${e(entry.name)} @ ${e(entry.version ?? t('health:acceptanceHtml.noVersion'))} <code>${e(entry.contentSha256.slice(0, 12))}</code></li>`)
        .join('')}</ul>`
    : '';
  const noteSection =
    notes.circuitDescription !== null || notes.testRecords !== null
      ? `<h2>${t('health:acceptanceHtml.projectNotesAndTestRecords')}</h2><p><b>${t('health:acceptanceHtml.circuitDescription')}</b><br>${lines(notes.circuitDescription ?? t('health:acceptanceHtml.notFilledIn'))}</p><p><b>${t('health:acceptanceHtml.testRecords')}</b><br>${lines(notes.testRecords ?? t('health:acceptanceHtml.notFilledIn'))}</p>`
      : '';
  return [
    `<!doctype html><html lang="${language}"><head><meta charset="utf-8"><title>${e(project.name)} - ${t('health:acceptanceHtml.zarnProjectAcceptanceReport')}</title><style>${k_style}</style></head><body>`,
    `<h1>${t('health:acceptanceHtml.zarnProjectAcceptanceReport')}</h1><p class="meta">${t('health:acceptanceHtml.generated')}${e(report.generatedAt)} · Schema v${report.schemaVersion} · ${t('health:acceptanceHtml.thisIsAPrintableHtml')}</p>`,
    `<h2>${t('health:acceptanceHtml.projectAndTarget')}</h2><p>${t('health:acceptanceHtml.projectBlocks', { e: e(project.name), blockCount: project.blockCount })}</p><p>${t('health:acceptanceHtml.board')}${e(target.boardName)} <code>${e(target.fqbn)}</code></p>`,
    `<p>${t('health:acceptanceHtml.core')}${e(target.coreId)}@${e(target.coreVersion ?? t('health:acceptanceHtml.unknown'))}</p><p>${t('health:acceptanceHtml.savedConfiguration')}${
      target.savedConfiguration === null
        ? t('health:acceptanceHtml.notRecorded')
        : target.savedConfiguration.optionsComplete === true
          ? t('health:acceptanceHtml.everyValidOptionRecordedDefaults')
          : t('health:acceptanceHtml.theOptionListIsNot')
    }</p>`,
    `<p>${t('health:acceptanceHtml.build')}${e(t(k_build_labels[build.state]))}${build.recordedAt ? ` · ${e(build.recordedAt)}` : ''}</p>`,
    `<h2>${t('health:acceptanceHtml.softwareStructure')}</h2>${structure}<p class="meta">${t('health:acceptanceHtml.noBlockScreenshotsAreMade')}</p>`,
    `<h2>${t('health:acceptanceHtml.resourceEvidence')}</h2><p>${t('health:acceptanceHtml.programSpace')}${used_of(build.flashUsedBytes, build.flashTotalBytes, unreported)}</p><p>${t('health:acceptanceHtml.internalRam')}${used_of(build.ramUsedBytes, build.ramTotalBytes, unreported)}</p><p>${e(build.resourceGrowth.summary)}</p>${hardwareCard}`,
    `<h2>${t('health:acceptanceHtml.projectHealthChecks')}</h2><p>${e(health.summary)}${t('health:acceptanceHtml.thisReportComputesNoOverall')}</p><table><thead><tr><th>${t('health:acceptanceHtml.state')}</th><th>${t('health:acceptanceHtml.check')}</th><th>${t('health:acceptanceHtml.evidence')}</th></tr></thead><tbody>${checks}</tbody></table>`,
    lock,
    noteSection,
    `<h2>${t('health:acceptanceHtml.historyAndLimits')}</h2><p>${t('health:acceptanceHtml.checkpoints')}${history.checkpointCount}</p><p>${e(history.note)}</p><ul>${report.limitations.map((entry) => `<li>${e(entry)}</li>`).join('')}</ul>`,
    `<p class="meta">${t('health:acceptanceHtml.blockProjectSha256')}<code>${e(project.workspaceSha256)}</code><br>${t('health:acceptanceHtml.generatedCodeSha256')}<code>${e(project.generatedCodeSha256)}</code></p>`,
    '</body></html>',
  ].join('');
}
