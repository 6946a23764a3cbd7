// How a diagnostic bundle's Core compares with the Cores installed on this computer.

import type { TextPick } from '../locale/locale';

/** The package name and version a bundle's Core text names; "缺失（name）" gives the name alone. */
export function bundle_core(text: string): { name: string | null; version: string | null } {
  const missing = /^缺失\s*[（(]\s*([^（）()]+?)\s*[）)]/.exec(text.trim());
  if (missing) return { name: missing[1], version: null };
  const versioned = /^([^\s@]+:[^\s@]+)@(\S+)$/.exec(text.trim());
  if (versioned) return { name: versioned[1], version: versioned[2] };
  return { name: null, version: null };
}

/** The "Core 状态" card: against the installed Cores (id to version), or null when those are unknown. */
export function core_status_text(summaryCore: string, missingCore: boolean, installed: Readonly<Record<string, string>> | null, pick: TextPick): string {
  if (installed === null) return missingCore ? pick('诊断记录报告 Core 缺失', 'The bundle records the Core as missing') : pick('尚未检查当前电脑的 Core', 'The Cores of this computer are not checked yet');
  const { name, version } = bundle_core(summaryCore);
  if (name === null) return pick('诊断包未提供可比较的 Core 包名', 'The bundle names no Core package to compare');
  const present = installed[name];
  if (present === undefined) return pick(`当前电脑缺少 ${name}`, `This computer lacks ${name}`);
  if (version !== null && present !== version) return pick(`当前电脑为 ${present}，诊断包使用 ${version}`, `This computer has ${present}; the bundle uses ${version}`);
  return pick(`当前电脑已安装 ${name}@${present}`, `This computer has ${name}@${present} installed`);
}
