// The acceptance report as one printable page: an inline style sheet, no script, every inserted value
// escaped.

import type { AcceptanceReport, CheckState } from './acceptance_report';
import { board_capabilities } from './acceptance_report';
import { pick_text, type TextPick } from '../locale/locale';

export function escape_html(text: string): string {
  return text.replace(/&/g, '&amp;').replace(/</g, '&lt;').replace(/>/g, '&gt;').replace(/"/g, '&quot;').replace(/'/g, '&#39;');
}

/** "未报告" for none; B below 1 KiB, KiB with one decimal below 1 MiB, else MiB with two. */
export function format_size(bytes: number | null, unreported = '未报告'): string {
  if (bytes === null) return unreported;
  if (bytes < 1024) return `${bytes} B`;
  if (bytes < 1024 * 1024) return `${(bytes / 1024).toFixed(1)} KiB`;
  return `${(bytes / (1024 * 1024)).toFixed(2)} MiB`;
}

export const k_state_labels: Record<CheckState, string> = { pass: '通过', warning: '警告', error: '问题', info: '提示' };
export const k_state_labels_en: Record<CheckState, string> = { pass: 'Pass', warning: 'Warning', error: 'Problem', info: 'Note' };
export const k_build_labels_en: Record<AcceptanceReport['build']['state'], string> = {
  passed: 'Build passed',
  failed: 'Build failed',
  'unverified-target': 'A result exists, but for another target',
  'not-run': 'No build evidence yet',
};
export const k_build_labels: Record<AcceptanceReport['build']['state'], string> = {
  passed: '编译通过',
  failed: '编译失败',
  'unverified-target': '已有结果，但目标不匹配',
  'not-run': '尚无编译证据',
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
  const pick: TextPick = (zh, en) => pick_text(zh, en, language);
  const unreported = pick('未报告', 'not reported');
  const state_label = (state: CheckState) => pick(k_state_labels[state], k_state_labels_en[state]);
  const { project, target, build, dependencies, hardware, history, notes, health } = report;
  const capabilities = board_capabilities(target.fqbn);
  const checks = health.checks
    .map((item) => {
      const stages = (item.stages ?? []).map((stage) => `<li>${e(stage.title)}${pick('：', ': ')}${e(state_label(stage.state))} · ${e(stage.detail)}</li>`).join('');
      return `<tr><td>${e(state_label(item.state))}</td><td><b>${e(item.title)}</b><br>${e(item.detail)}${stages ? `<ul>${stages}</ul>` : ''}</td><td>${e(item.evidence ?? '—')}</td></tr>`;
    })
    .join('');
  const structure = project.structure.available
    ? `<p>${pick('顶层流程：', 'Top-level flows: ')}${project.structure.topLevelFlowCount ?? unreported}</p><ul>${project.structure.blockTypes.map((entry) => `<li>${e(entry.type)} × ${entry.count}</li>`).join('')}</ul>`
    : `<p>${pick('工作区结构不可解析。', 'The workspace structure cannot be read.')}</p>`;
  const hardwareCard = capabilities.deviceChecks
    ? `<p>${pick('真机：', 'Device: ')}${e(hardware.state)} · ${e(hardware.chip ?? pick('未报告芯片', 'chip not reported'))} · Flash ${format_size(hardware.flashBytes, unreported)} · PSRAM ${format_size(hardware.psramBytes, unreported)}</p>`
    : '';
  const lock = capabilities.dependencyLock
    ? `<h2>${pick('依赖锁', 'Dependency lock')}</h2><p>${dependencies.lockAvailable ? pick('已找到带内容哈希的 zarn.lock', 'A zarn.lock with content hashes was found') : pick('尚未找到带内容哈希的 zarn.lock', 'No zarn.lock with content hashes was found yet')}</p><ul>${dependencies.entries
        .map((entry) => `<li>${e(entry.name)} @ ${e(entry.version ?? pick('未标版本', 'no version'))} <code>${e(entry.contentSha256.slice(0, 12))}</code></li>`)
        .join('')}</ul>`
    : '';
  const noteSection =
    notes.circuitDescription !== null || notes.testRecords !== null
      ? `<h2>${pick('项目说明与测试记录', 'Project notes and test records')}</h2><p><b>${pick('电路说明', 'Circuit description')}</b><br>${lines(notes.circuitDescription ?? pick('未填写', 'not filled in'))}</p><p><b>${pick('测试记录', 'Test records')}</b><br>${lines(notes.testRecords ?? pick('未填写', 'not filled in'))}</p>`
      : '';
  return [
    `<!doctype html><html lang="${language}"><head><meta charset="utf-8"><title>${e(project.name)} - ${pick('Zarn 项目验收报告', 'Zarn project acceptance report')}</title><style>${k_style}</style></head><body>`,
    `<h1>${pick('Zarn 项目验收报告', 'Zarn project acceptance report')}</h1><p class="meta">${pick('生成时间：', 'Generated: ')}${e(report.generatedAt)} · Schema v${report.schemaVersion} · ${pick('本文件是可打印 HTML，可通过系统打印另存为 PDF', 'This is a printable HTML page; print it to save a PDF')}</p>`,
    `<h2>${pick('工程与目标', 'Project and target')}</h2><p>${pick(`工程：${e(project.name)}（${project.blockCount} 个积木）`, `Project: ${e(project.name)} (${project.blockCount} blocks)`)}</p><p>${pick('板卡：', 'Board: ')}${e(target.boardName)} <code>${e(target.fqbn)}</code></p>`,
    `<p>${pick('Core：', 'Core: ')}${e(target.coreId)}@${e(target.coreVersion ?? pick('未识别', 'unknown'))}</p><p>${pick('保存的配置：', 'Saved configuration: ')}${
      target.savedConfiguration === null
        ? pick('未记录', 'not recorded')
        : target.savedConfiguration.optionsComplete === true
          ? pick('已记录全部有效选项（含默认值）', 'every valid option recorded (defaults included)')
          : pick('选项目录尚未完整记录', 'the option list is not completely recorded')
    }</p>`,
    `<p>${pick('编译：', 'Build: ')}${e(pick(k_build_labels[build.state], k_build_labels_en[build.state]))}${build.recordedAt ? ` · ${e(build.recordedAt)}` : ''}</p>`,
    `<h2>${pick('软件结构摘要', 'Software structure')}</h2>${structure}<p class="meta">${pick('不生成积木截图。', 'No block screenshots are made.')}</p>`,
    `<h2>${pick('资源证据', 'Resource evidence')}</h2><p>${pick('程序空间：', 'Program space: ')}${used_of(build.flashUsedBytes, build.flashTotalBytes, unreported)}</p><p>${pick('内部 RAM：', 'Internal RAM: ')}${used_of(build.ramUsedBytes, build.ramTotalBytes, unreported)}</p><p>${e(build.resourceGrowth.summary)}</p>${hardwareCard}`,
    `<h2>${pick('工程健康检查', 'Project health checks')}</h2><p>${e(health.summary)}${pick('。本报告不计算综合分数。', '. This report computes no overall score.')}</p><table><thead><tr><th>${pick('状态', 'State')}</th><th>${pick('检查项', 'Check')}</th><th>${pick('证据', 'Evidence')}</th></tr></thead><tbody>${checks}</tbody></table>`,
    lock,
    noteSection,
    `<h2>${pick('历史与边界', 'History and limits')}</h2><p>${pick('检查点：', 'Checkpoints: ')}${history.checkpointCount}</p><p>${e(history.note)}</p><ul>${report.limitations.map((entry) => `<li>${e(entry)}</li>`).join('')}</ul>`,
    `<p class="meta">${pick('积木工程 SHA-256：', 'Block project SHA-256: ')}<code>${e(project.workspaceSha256)}</code><br>${pick('生成代码 SHA-256：', 'Generated code SHA-256: ')}<code>${e(project.generatedCodeSha256)}</code></p>`,
    '</body></html>',
  ].join('');
}
