// A person's view of a diagnostic bundle's summary and packaging notes. The bundle stores and checks
// them in their Chinese form; the page shows that form's fixed words in the interface language and
// leaves the names, versions, paths and FQBN they carry as they are.

import { document_text, type Translate } from '../../i18n/i18n';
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

// The packaging notes the export writes into the manifest.
const k_notes: [RegExp, (...parts: string[]) => string][] = [
  [/^已排除目录内符号链接：(.*)$/su, (path) => `Link inside a folder left out: ${path}`],
  [/^已排除过大文件：(.*)$/su, (path) => `File too large, left out: ${path}`],
  [/^项目 '(.*)' 因符号链接被排除$/su, (id) => `Item '${id}' left out: it is a symbolic link`],
  [/^项目 '(.*)' 文件过大，未打包$/su, (id) => `Item '${id}' not packed: the file is too large`],
  [/^文件读取后超过大小上限，已排除：(.*)$/su, (path) => `File over the size limit once read, left out: ${path}`],
  [/^二进制文件无法可靠隐去敏感文本，已排除：(.*)$/su, (path) => `Binary file left out: sensitive text cannot be hidden in it reliably: ${path}`],
  [/^清单项目 '(.*)' 的本地文件不存在$/su, (id) => `The local file of item '${id}' does not exist`],
  [/^清单项目 '(.*)' 未提供本地文件或内容$/su, (id) => `Item '${id}' gave no local file or content`],
  [/^另有 (\d+) 条打包提示未列出$/u, (count) => `${count} more packaging notes not listed`],
];

// The marks the redaction leaves in place of what it hid.
const k_marks: [string, string][] = [
  ['<本机路径>', '<local path>'],
  ['<用户名>', '<user name>'],
];

function rendered(text: string, forms: [RegExp, (...parts: string[]) => string][]): string | null {
  for (const [form, render] of forms) {
    const match = form.exec(text);
    if (match) return render(...match.slice(1));
  }
  return null;
}

/** One summary text as a person reads it in English; a text of the bundle's own (a board name) stays. */
function english(text: string): string {
  const word = k_words.find(([zh]) => zh === text);
  if (word) return word[1];
  return rendered(text, k_forms) ?? text;
}

/** The summary's texts in the interface language. */
export function summary_view(summary: DiagnosticSummary, t: Translate): DiagnosticSummary {
  const shown = (text: string) => document_text(text, english(text), t);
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

/** A packaging note in the interface language, with the redaction's marks named in it too. */
export function warning_view(note: string, t: Translate): string {
  const english = rendered(note, k_notes);
  if (english === null) return note;
  return document_text(note, k_marks.reduce((text, [zh, en]) => text.split(zh).join(en), english), t);
}
