import { translator } from '../../i18n/i18n';
import { describe, expect, it } from 'vitest';
import { summary_view, warning_view } from './bundle_view';
import type { DiagnosticSummary } from './export_answers';

const zh = translator('zh-CN');
const en = translator('en-US');

const base: DiagnosticSummary = {
  title: 'Zarn 本地诊断包',
  contentLevel: '不含源码',
  board: 'Arduino Uno',
  core: 'arduino:avr@1.8.6',
  fqbn: '未提供',
  flash: '12345 / 32256 字节（38.3%）',
  missingCore: false,
  failureStage: '上传/烧录',
  sourceIncluded: false,
};

describe('summary_view', () => {
  it("shows the bundle's fixed Chinese words in English and keeps what the bundle names", () => {
    const cases: [keyof DiagnosticSummary, string, string][] = [
      ['title', 'Zarn 本地诊断包', 'Zarn local diagnostic bundle'],
      ['contentLevel', '仅生成源码', 'Generated source only'],
      ['core', '缺失（arduino:avr）', 'Missing (arduino:avr)'],
      ['core', '缺失或未提供', 'Missing or not provided'],
      ['core', 'arduino:avr@1.8.6', 'arduino:avr@1.8.6'],
      ['fqbn', '未提供', 'Not provided'],
      ['flash', '12345 / 32256 字节（38.3%）', '12345 / 32256 bytes (38.3%)'],
      ['flash', '已用 1 字节', '1 bytes used'],
      ['flash', '容量 0 字节', '0 bytes capacity'],
      ['failureStage', '未记录失败', 'No failure recorded'],
      ['failureStage', '其他阶段：linker', 'Other stage: linker'],
      ['board', 'Arduino Uno', 'Arduino Uno'],
    ];
    for (const [key, stored, shown] of cases) {
      expect(summary_view({ ...base, [key]: stored }, en)[key], `${key} ${stored}`).toBe(shown);
      expect(summary_view({ ...base, [key]: stored }, zh)[key]).toBe(stored);
    }
  });
});

describe('warning_view', () => {
  it("shows the export's packaging notes in English with the redaction's marks named", () => {
    const cases: [string, string][] = [
      ['已排除目录内符号链接：<本机路径>', 'Link inside a folder left out: <local path>'],
      ['二进制文件无法可靠隐去敏感文本，已排除：files/logs/blob.bin', 'Binary file left out: sensitive text cannot be hidden in it reliably: files/logs/blob.bin'],
      ["清单项目 'board-report' 未提供本地文件或内容", "Item 'board-report' gave no local file or content"],
      ['另有 45 条打包提示未列出', '45 more packaging notes not listed'],
      ['an unknown note', 'an unknown note'],
    ];
    for (const [stored, shown] of cases) {
      expect(warning_view(stored, en)).toBe(shown);
      expect(warning_view(stored, zh)).toBe(stored);
    }
  });
});
