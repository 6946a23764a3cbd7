import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { describe, expect, it } from 'vitest';
import { check_text } from './check_texts';

const k_han = /\p{Script=Han}/u;
const k_core = fileURLToPath(new URL('../../../../src/', import.meta.url));

/** The Chinese string literals of a core source, each "{}" filled as the core fills it. */
function core_texts(file: string): string[] {
  const source = readFileSync(join(k_core, file), 'utf8').replace(/^\s*\/\/.*$/gm, '');
  return [...source.matchAll(/"((?:[^"\\]|\\.)*)"/g)].map((match) => match[1].replaceAll('{}', '16 MB')).filter((text) => k_han.test(text));
}

// The core's sources of the checks: their evaluation, their report, the command and the serial port's lock.
const k_sources = [
  'app/upload/device_health/device_health_evaluation.cpp',
  'app/upload/device_health/device_health_report.cpp',
  'app/upload/device_health/inspect_device.cpp',
  'engine/processes/monitor_session.hpp',
];

// Within the core's texts, parts that are no whole title or evidence: a word its error rules look for in
// the tool's output, the mode it names when the configuration gives none (read within the evidence that
// holds it) and the note it appends to a measured size.
const k_parts = new Set(['占用', '已启用', ' · build.flash_size=16 MB 无法可靠解析']);

describe("the device check's titles and evidence", () => {
  const written = k_sources.flatMap(core_texts).filter((text) => !k_parts.has(text));

  it('read in English for an English reader, and as the core wrote them in Chinese', () => {
    expect(written.length).toBeGreaterThan(40);
    for (const text of written) {
      expect(check_text(text, true), text).not.toMatch(k_han);
      expect(check_text(text, false)).toBe(text);
    }
  });

  it('keep what the board reported and say the hidden MAC in English', () => {
    expect(check_text('芯片报告：ESP32-S3 · v0.2', true)).toBe('Chip reports: ESP32-S3 · v0.2');
    expect(check_text('配置 4 MB · 实测 16 MB；继续烧录可能越界', true)).toBe('Configured 4 MB · measured 16 MB; flashing on may write past its end');
    expect(check_text('模式 已启用 · 实测 8 MB', true)).toBe('Mode enabled · measured 8 MB');
    expect(check_text('MAC: [已隐藏完整 MAC]', true)).toBe('MAC: [full MAC hidden]');
    expect(check_text('esptool v4.7 said hello', true)).toBe('esptool v4.7 said hello');
  });
});
