// A person's view of a diagnostic bundle's summary. The bundle stores and checks the summary in its
// Chinese form; the page shows that form's fixed words in the interface language and leaves the
// names, versions and FQBN it carries as they are.

import type { TextPick } from '../locale/locale';
import type { DiagnosticSummary } from './export_answers';

const k_words: [string, string][] = [
  ['Zarn 本地诊断包', 'Zarn local diagnostic bundle'],
  ['完整工程', 'Complete project'],
  ['仅生成源码', 'Generated source only'],
  ['不含源码', 'No source'],
  ['未提供', 'Not provided'],
  ['缺失或未提供', 'Missing or not provided'],
  ['未记录失败', 'No failure recorded'],
  ['环境或核心检查', 'Environment or core check'],
  ['编译', 'Compile'],
  ['链接', 'Link'],
  ['上传/烧录', 'Upload/flash'],
  ['串口/运行时', 'Serial/runtime'],
];

const k_forms: [RegExp, (...parts: string[]) => string][] = [
  [/^缺失（(.*)）$/su, (name) => `Missing (${name})`],
  [/^(\d+) \/ (\d+) 字节（(\d+\.\d)%）$/u, (used, total, share) => `${used} / ${total} bytes (${share}%)`],
  [/^已用 (\d+) 字节$/u, (used) => `${used} bytes used`],
  [/^容量 (\d+) 字节$/u, (total) => `${total} bytes capacity`],
  [/^其他阶段：(.*)$/su, (key) => `Other stage: ${key}`],
];

/** One summary text as a person reads it in English; a text of the bundle's own (a board name) stays. */
function english(text: string): string {
  const word = k_words.find(([zh]) => zh === text);
  if (word) return word[1];
  for (const [form, render] of k_forms) {
    const match = form.exec(text);
    if (match) return render(...match.slice(1));
  }
  return text;
}

/** The summary's texts in the interface language. */
export function summary_view(summary: DiagnosticSummary, pick: TextPick): DiagnosticSummary {
  const shown = (text: string) => pick(text, english(text));
  return {
    ...summary,
    title: shown(summary.title),
    contentLevel: shown(summary.contentLevel),
    board: shown(summary.board),
    core: shown(summary.core),
    fqbn: shown(summary.fqbn),
    flash: shown(summary.flash),
    failureStage: shown(summary.failureStage),
  };
}
