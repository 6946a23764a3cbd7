// The header forms of the plotter's CSV exports: the legacy Chinese texts, stable identifiers for
// programs that read the file, and the texts of the interface's language.

import { field_id, type FieldIdentity } from './records';

export const k_csv_header_modes = ['legacy', 'stable', 'localized'] as const;
export type CsvHeaderMode = (typeof k_csv_header_modes)[number];

/** The texts one export writes in its header and metadata rows. */
export interface CsvTexts {
  mode: CsvHeaderMode;
  time: string;
  sample_index: string;
  capture_title: string;
  trigger_rule: string;
  trigger_value: string;
  trigger_time: string;
  pre_window_ms: string;
  post_window_ms: string;
  window_clock: string;
  receive_time: string;
  freeze_reason: string;
  truncated: string;
  dropped_records: string;
  serial_port: string;
  baud_rate: string;
  relative_trigger_time_ms: string;
  trigger_point: string;
  yes: string;
  no: string;
  not_recorded: string;
  /** The file name before the date: records, then a trigger capture. */
  file_name: string;
  capture_file_name: string;
}

const k_legacy: Omit<CsvTexts, 'mode' | 'file_name' | 'capture_file_name'> = {
  time: '时间',
  sample_index: '采样序号',
  capture_title: 'Zarn 串口触发录制',
  trigger_rule: '触发规则',
  trigger_value: '实际触发值',
  trigger_time: '触发时间',
  pre_window_ms: '触发前窗口(ms)',
  post_window_ms: '触发后窗口(ms)',
  window_clock: '窗口计时依据',
  receive_time: '接收时间',
  freeze_reason: '冻结原因',
  truncated: '达到录制上限并截断',
  dropped_records: '录制期间输入积压丢弃(条)',
  serial_port: '串口端口',
  baud_rate: '波特率',
  relative_trigger_time_ms: '相对触发时间(ms)',
  trigger_point: '触发点',
  yes: '是',
  no: '否',
  not_recorded: '未记录',
};

const k_stable: Omit<CsvTexts, 'mode' | 'file_name' | 'capture_file_name'> = {
  time: 'timestamp',
  sample_index: 'sample_index',
  capture_title: 'zarn_serial_trigger_capture',
  trigger_rule: 'trigger_rule',
  trigger_value: 'trigger_value',
  trigger_time: 'trigger_time',
  pre_window_ms: 'pre_window_ms',
  post_window_ms: 'post_window_ms',
  window_clock: 'window_clock',
  receive_time: 'receive_time',
  freeze_reason: 'freeze_reason',
  truncated: 'truncated',
  dropped_records: 'dropped_records',
  serial_port: 'serial_port',
  baud_rate: 'baud_rate',
  relative_trigger_time_ms: 'relative_trigger_time_ms',
  trigger_point: 'trigger_point',
  yes: 'true',
  no: 'false',
  not_recorded: 'not_recorded',
};

const k_english: Omit<CsvTexts, 'mode' | 'file_name' | 'capture_file_name'> = {
  time: 'Time',
  sample_index: 'Sample',
  capture_title: 'Zarn serial trigger capture',
  trigger_rule: 'Trigger rule',
  trigger_value: 'Trigger value',
  trigger_time: 'Trigger time',
  pre_window_ms: 'Window before trigger (ms)',
  post_window_ms: 'Window after trigger (ms)',
  window_clock: 'Window clock',
  receive_time: 'Receive time',
  freeze_reason: 'Freeze reason',
  truncated: 'Truncated at the capture limit',
  dropped_records: 'Records dropped while capturing',
  serial_port: 'Serial port',
  baud_rate: 'Baud rate',
  relative_trigger_time_ms: 'Time from trigger (ms)',
  trigger_point: 'Trigger point',
  yes: 'yes',
  no: 'no',
  not_recorded: 'not recorded',
};

/** The texts of a header mode; legacy and localized follow the interface language where they differ. */
export function csv_texts(mode: CsvHeaderMode, english: boolean): CsvTexts {
  const name = english || mode === 'stable' ? 'Zarn-serial-data' : 'Zarn-串口数据';
  const files = { file_name: name, capture_file_name: mode === 'legacy' && !english ? 'Zarn-串口触发录制' : `${name}-trigger` };
  if (mode === 'stable') return { mode, ...k_stable, ...files };
  return { mode, ...(mode === 'localized' && english ? k_english : k_legacy), ...files };
}

/** A series' column name: its field id in stable mode, else its label. */
export function csv_field_name(texts: CsvTexts, field: FieldIdentity, label: (field: FieldIdentity) => string): string {
  return texts.mode === 'stable' ? field_id(field) : label(field);
}
