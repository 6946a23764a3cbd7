// The acceptance report as one printable page: an inline style sheet, no script, every inserted value
// escaped.

import type { AcceptanceReport, CheckState } from './acceptance_report';
import { board_capabilities } from './acceptance_report';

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

function used_of(used: number | null, total: number | null): string {
  return `${format_size(used)} / ${format_size(total)}`;
}

/** The page in the UI language. */
export function render_acceptance_html(report: AcceptanceReport, language: 'zh-CN' | 'en-US'): string {
  const e = escape_html;
  const { project, target, build, dependencies, hardware, history, notes, health } = report;
  const capabilities = board_capabilities(target.fqbn);
  const checks = health.checks
    .map((item) => {
      const stages = (item.stages ?? []).map((stage) => `<li>${e(stage.title)}：${e(k_state_labels[stage.state])} · ${e(stage.detail)}</li>`).join('');
      return `<tr><td>${e(k_state_labels[item.state])}</td><td><b>${e(item.title)}</b><br>${e(item.detail)}${stages ? `<ul>${stages}</ul>` : ''}</td><td>${e(item.evidence ?? '—')}</td></tr>`;
    })
    .join('');
  const structure = project.structure.available
    ? `<p>顶层流程：${project.structure.topLevelFlowCount ?? '未报告'}</p><ul>${project.structure.blockTypes.map((entry) => `<li>${e(entry.type)} × ${entry.count}</li>`).join('')}</ul>`
    : '<p>工作区结构不可解析。</p>';
  const hardwareCard = capabilities.deviceChecks
    ? `<p>真机：${e(hardware.state)} · ${e(hardware.chip ?? '未报告芯片')} · Flash ${format_size(hardware.flashBytes)} · PSRAM ${format_size(hardware.psramBytes)}</p>`
    : '';
  const lock = capabilities.dependencyLock
    ? `<h2>依赖锁</h2><p>${dependencies.lockAvailable ? '已找到带内容哈希的 zarn.lock' : '尚未找到带内容哈希的 zarn.lock'}</p><ul>${dependencies.entries
        .map((entry) => `<li>${e(entry.name)} @ ${e(entry.version ?? '未标版本')} <code>${e(entry.contentSha256.slice(0, 12))}</code></li>`)
        .join('')}</ul>`
    : '';
  const noteSection =
    notes.circuitDescription !== null || notes.testRecords !== null
      ? `<h2>项目说明与测试记录</h2><p><b>电路说明</b><br>${lines(notes.circuitDescription ?? '未填写')}</p><p><b>测试记录</b><br>${lines(notes.testRecords ?? '未填写')}</p>`
      : '';
  return [
    `<!doctype html><html lang="${language}"><head><meta charset="utf-8"><title>${e(project.name)} - Zarn 项目验收报告</title><style>${k_style}</style></head><body>`,
    `<h1>Zarn 项目验收报告</h1><p class="meta">生成时间：${e(report.generatedAt)} · Schema v${report.schemaVersion} · 本文件是可打印 HTML，可通过系统打印另存为 PDF</p>`,
    `<h2>工程与目标</h2><p>工程：${e(project.name)}（${project.blockCount} 个积木）</p><p>板卡：${e(target.boardName)} <code>${e(target.fqbn)}</code></p>`,
    `<p>Core：${e(target.coreId)}@${e(target.coreVersion ?? '未识别')}</p><p>保存的配置：${target.savedConfiguration === null ? '未记录' : target.savedConfiguration.optionsComplete === true ? '已记录全部有效选项（含默认值）' : '选项目录尚未完整记录'}</p>`,
    `<p>编译：${e(k_build_labels[build.state])}${build.recordedAt ? ` · ${e(build.recordedAt)}` : ''}</p>`,
    `<h2>软件结构摘要</h2>${structure}<p class="meta">不生成积木截图。</p>`,
    `<h2>资源证据</h2><p>程序空间：${used_of(build.flashUsedBytes, build.flashTotalBytes)}</p><p>内部 RAM：${used_of(build.ramUsedBytes, build.ramTotalBytes)}</p><p>${e(build.resourceGrowth.summary)}</p>${hardwareCard}`,
    `<h2>工程健康检查</h2><p>${e(health.summary)}。本报告不计算综合分数。</p><table><thead><tr><th>状态</th><th>检查项</th><th>证据</th></tr></thead><tbody>${checks}</tbody></table>`,
    lock,
    noteSection,
    `<h2>历史与边界</h2><p>检查点：${history.checkpointCount}</p><p>${e(history.note)}</p><ul>${report.limitations.map((entry) => `<li>${e(entry)}</li>`).join('')}</ul>`,
    `<p class="meta">积木工程 SHA-256：<code>${e(project.workspaceSha256)}</code><br>生成代码 SHA-256：<code>${e(project.generatedCodeSha256)}</code></p>`,
    '</body></html>',
  ].join('');
}
