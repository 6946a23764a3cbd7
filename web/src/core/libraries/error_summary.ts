// How a refused import or install reads in the library manager's queues and results: a short summary
// line, the detail lines after it and the raw reason.
import { t } from '../../i18n/i18n';
import { k_search_timeout_code } from './arduino_libraries';

export interface ErrorSummary {
  code: string | null;
  summary: string;
  details: string[];
  raw: string;
}

const k_summary_length = 420;
const k_detail_lines = 39;

type Fields = Record<string, unknown>;

function is_fields(value: unknown): value is Fields {
  return typeof value === 'object' && value !== null && !Array.isArray(value);
}

function part_text(value: unknown): string {
  if (typeof value === 'string') return value;
  if (Array.isArray(value)) return value.map(part_text).filter((line) => line !== '').join('\n');
  return '';
}

function message_of(error: unknown): string {
  if (typeof error === 'string') return error;
  if (error instanceof Error) return error.message;
  if (is_fields(error)) {
    for (const key of ['message', 'error', 'reason', 'details']) {
      const found = part_text(error[key]);
      if (found.trim() !== '') return found;
    }
  }
  try {
    return JSON.stringify(error) ?? '';
  } catch {
    return String(error);
  }
}

function parsed_json(text: string): unknown {
  const trimmed = text.trim();
  if (!trimmed.startsWith('{') && !trimmed.startsWith('[') && !trimmed.startsWith('"')) return undefined;
  try {
    return JSON.parse(trimmed);
  } catch {
    return undefined;
  }
}

export function summarize_error(error: unknown): ErrorSummary {
  const code = is_fields(error) && typeof error.code === 'string' ? error.code : null;
  if (code === k_search_timeout_code) {
    const timeout = t('libraries:errorSummary.searchTimeout');
    return { code, summary: timeout, details: [], raw: timeout };
  }
  let message = message_of(error);
  if (message.trim() === '') message = t('libraries:errorSummary.noReason');
  const nested = parsed_json(message);
  if (nested !== undefined && nested !== message) {
    const inner = summarize_error(nested);
    return { ...inner, code: inner.code ?? code, raw: message };
  }
  const lines: string[] = [];
  for (const line of message.split(/\r?\n/)) {
    const cleaned = line.replace(/^\s*(Error|InvokeError|Command failed)\s*:\s*/, '').trim();
    if (cleaned !== '' && !lines.includes(cleaned)) lines.push(cleaned);
  }
  return {
    code,
    summary: (lines[0] ?? t('libraries:errorSummary.unknown')).slice(0, k_summary_length),
    details: lines.slice(1, 1 + k_detail_lines),
    raw: message,
  };
}
