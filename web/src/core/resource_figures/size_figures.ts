// Firmware size figures read from the toolchain's size lines and the uploader's memory report.

import { strip_ansi } from '../compile_doctor/log_text';

export type UsageLevel = 'normal' | 'warning' | 'critical';

export interface ResourceUsage {
  readonly usedBytes: number;
  readonly totalBytes: number;
  readonly freeBytes: number;
  readonly percent: number;
  readonly reportedPercent: number | null;
  readonly level: UsageLevel;
  readonly capacityKnown: boolean;
}

export interface UploaderMemory {
  readonly flashBytes: number | null;
  readonly psramBytes: number | null;
  readonly source: 'uploader-log';
  readonly measuredAt: string;
}

export interface SizeFigures {
  readonly flash: ResourceUsage | null;
  readonly ram: ResourceUsage | null;
}

/** A usage from used and total bytes; a total of 0 or less means the capacity is unknown. */
export function resource_usage(usedBytes: number, totalBytes: number | null, reportedPercent: number | null = null): ResourceUsage {
  if (totalBytes === null || !(totalBytes > 0)) {
    return Object.freeze({ usedBytes, totalBytes: 0, freeBytes: 0, percent: 0, reportedPercent: null, level: 'normal', capacityKnown: false });
  }
  const percent = (usedBytes / totalBytes) * 100;
  return Object.freeze({
    usedBytes,
    totalBytes,
    freeBytes: Math.max(0, totalBytes - usedBytes),
    percent,
    reportedPercent,
    level: percent >= 90 ? 'critical' : percent >= 80 ? 'warning' : 'normal',
    capacityKnown: true,
  });
}

/** Digits of a printed number ("32,256" reads 32256); null unless a safe non-negative integer. */
function number_of(text: string): number | null {
  const digits = text.replace(/\D/g, '');
  if (digits === '') return null;
  const value = Number(digits);
  return Number.isSafeInteger(value) && value >= 0 ? value : null;
}

function last_match(text: string, pattern: RegExp): RegExpExecArray | null {
  let last: RegExpExecArray | null = null;
  for (const match of text.matchAll(pattern)) last = match as RegExpExecArray;
  return last;
}

const n = '([\\d,.\' ]*\\d)';
const k_program_full = new RegExp(`Sketch\\s+uses\\s+${n}\\s+bytes\\s*\\(\\s*([\\d.]+)\\s*%\\s*\\)[^\\n]*?Maximum\\s+is\\s+${n}\\s+bytes`, 'gi');
const k_program_short = new RegExp(`Sketch\\s+uses\\s+${n}\\s+bytes\\s+of\\s+program\\s+storage\\s+space\\s*\\.`, 'gi');
const k_ram_full = new RegExp(`Global\\s+variables\\s+use\\s+${n}\\s+bytes\\s*\\(\\s*([\\d.]+)\\s*%\\s*\\)[^\\n]*?Maximum\\s+is\\s+${n}\\s+bytes`, 'gi');
const k_ram_short = new RegExp(`Global\\s+variables\\s+use\\s+${n}\\s+bytes\\s+of\\s+dynamic\\s+memory\\s*\\.`, 'gi');
const k_ram_esp8266 = /^[ \t]*\.[^\n]*Variables\s+and\s+constants\s+in\s+RAM[^\n]*?used\s*([\d,]+)\s*\//gim;
const k_esp8266_sections: RegExp[] = [
  /IROM\s*[^\d\n]*?([\d,]+)\s*[^\n]*?code\s+in\s+flash/gi,
  /IRAM\s*[^\d\n]*?([\d,]+)\s*[^\n]*?code\s+in\s+IRAM/gi,
  /DATA\s*[^\d\n]*?([\d,]+)\s*[^\n]*?initialized\s+variables/gi,
  /RODATA\s*[^\d\n]*?([\d,]+)\s*[^\n]*?constants/gi,
];

function full_usage(match: RegExpExecArray | null): ResourceUsage | null {
  if (!match) return null;
  const used = number_of(match[1]);
  const total = number_of(match[3]);
  const reported = Number(match[2]);
  if (used === null || total === null) return null;
  return resource_usage(used, total, Number.isFinite(reported) ? reported : null);
}

function short_usage(match: RegExpExecArray | null): ResourceUsage | null {
  const used = match ? number_of(match[1]) : null;
  return used === null ? null : resource_usage(used, null);
}

function esp8266_program(text: string): ResourceUsage | null {
  let sum = 0;
  for (const pattern of k_esp8266_sections) {
    const match = last_match(text, pattern);
    const value = match ? number_of(match[1]) : null;
    if (value === null) return null;
    sum += value;
  }
  return Number.isSafeInteger(sum) ? resource_usage(sum, null) : null;
}

/** The program-space and RAM figures of a log; the last size line of each kind wins. */
export function size_figures(log: string): SizeFigures {
  const text = strip_ansi(log);
  const flash = full_usage(last_match(text, k_program_full)) ?? short_usage(last_match(text, k_program_short)) ?? esp8266_program(text);
  const ram = full_usage(last_match(text, k_ram_full)) ?? short_usage(last_match(text, k_ram_short)) ?? short_usage(last_match(text, k_ram_esp8266));
  return { flash, ram };
}

const k_units: Record<string, number> = {
  gib: 1024 ** 3,
  gb: 1024 ** 3,
  gbit: 1024 ** 3 / 8,
  mib: 1024 ** 2,
  mb: 1024 ** 2,
  m: 1024 ** 2,
  mbit: 1024 ** 2 / 8,
  kib: 1024,
  kb: 1024,
  kbit: 128,
};
const k_unit = '(GiB|GB|Gbit|MiB|MB|Mbit|M|KiB|KB|Kbit)';
const k_remark = '(?:\\s*\\([^)\\n]*\\))?';
const k_flash_size = new RegExp(`^[ \\t]*(?:Detected\\s+flash\\s+size|Flash\\s+size)\\s*:\\s*(\\d+(?:\\.\\d+)?)\\s*${k_unit}${k_remark}[ \\t]*$`, 'gim');
const k_psram_size = new RegExp(
  `^[ \\t]*(?:Features:[^\\n]*?Embedded\\s+PSRAM|Embedded\\s+PSRAM|Detected\\s+PSRAM\\s+size:)\\s*(\\d+(?:\\.\\d+)?)\\s*${k_unit}${k_remark}[ \\t]*$`,
  'gim',
);

function bytes_of(match: RegExpExecArray | null): number | null {
  if (!match) return null;
  const bytes = Math.round(Number(match[1]) * k_units[match[2].toLowerCase()]);
  return Number.isSafeInteger(bytes) && bytes > 0 ? bytes : null;
}

/** The flash and PSRAM sizes an uploader measured, or null when the log names neither. */
export function uploader_memory(log: string, measuredAt: string): UploaderMemory | null {
  const text = strip_ansi(log);
  const flashBytes = bytes_of(last_match(text, k_flash_size));
  const psramBytes = bytes_of(last_match(text, k_psram_size));
  if (flashBytes === null && psramBytes === null) return null;
  return Object.freeze({ flashBytes, psramBytes, source: 'uploader-log', measuredAt });
}

/** Whole bytes below 1 KiB, kilobytes (one decimal below 100 KB), megabytes (two decimals below 10 MB). */
export function format_bytes(bytes: number | null | undefined): string {
  if (typeof bytes !== 'number' || !Number.isFinite(bytes)) return '—';
  const size = Math.abs(bytes);
  const sign = bytes < 0 ? '-' : '';
  if (size < 1024) return `${sign}${Math.round(size)} B`;
  if (size < 1024 * 1024) {
    const kb = size / 1024;
    return `${sign}${kb < 100 ? kb.toFixed(1) : Math.round(kb).toString()} KB`;
  }
  const mb = size / (1024 * 1024);
  return `${sign}${mb.toFixed(mb < 10 ? 2 : 1)} MB`;
}
