import { describe, expect, it } from 'vitest';
import type { PlotRecord } from './records';
import { csv_texts } from './csv_headers';
import { capture_csv, TriggerRecorder, type TriggerConfig } from './trigger_recorder';

const channel = 'serial.generated.1';
const record = (sequence: number, timestamp: number, value: number): PlotRecord => ({
  sequence,
  timestamp,
  values: new Map([[channel, value]]),
  fields: new Map([[channel, { kind: 'generated', ordinal: 1 }]]),
  format: 'numbers',
  leftOut: 0,
});
const config = (change: Partial<TriggerConfig> = {}): TriggerConfig => ({
  channelId: channel,
  comparator: 'gt',
  threshold: 60,
  preWindowMs: 100,
  postWindowMs: 100,
  ...change,
});

// Feeds values 10 ms apart; returns the recorder.
function run(recorder: TriggerRecorder, values: number[]): TriggerRecorder {
  values.forEach((value, index) => recorder.observe(record(index, 1000 + index * 10, value)));
  return recorder;
}

describe('TriggerRecorder', () => {
  it('keeps the window before the trigger and freezes once the window after it is complete', () => {
    const recorder = new TriggerRecorder();
    expect(recorder.arm(config())).toBe(true);
    run(recorder, [...Array(20).fill(50), 61, ...Array(20).fill(50)]);
    expect(recorder.state).toBe('frozen');
    expect(recorder.reason).toBe('window_complete');
    expect(recorder.trigger).toMatchObject({ value: 61, sequence: 20, time: 1200 });
    expect(recorder.buffer.map((kept) => kept.sequence)).toEqual(Array.from({ length: 21 }, (_, index) => 10 + index));
    expect(recorder.needs_discard_question).toBe(true);
  });

  it.each([
    ['no window after the trigger', { postWindowMs: 0 }, 5, 'window_complete', false],
    ['a full buffer', {}, 3, 'record_limit', true],
  ] as const)('freezes at once on %s', (_name, change, capacity, reason, truncated) => {
    const recorder = new TriggerRecorder(capacity);
    recorder.arm(config({ ...change, preWindowMs: 30_000 }));
    run(recorder, [10, 61, 62, 63, 64]);
    expect(recorder).toMatchObject({ state: 'frozen', reason, truncated });
  });

  it('refuses a configuration it cannot use and ends a capture by hand', () => {
    const recorder = new TriggerRecorder();
    expect(recorder.arm(config({ threshold: Number.NaN }))).toBe(false);
    expect(recorder.arm(config({ postWindowMs: 30_001 }))).toBe(false);
    expect(recorder.state).toBe('idle');
    recorder.arm(config({ comparator: 'lte', threshold: 5, postWindowMs: 10_000 }));
    run(recorder, [9, 5, 9]);
    expect(recorder.state).toBe('capturing');
    recorder.freeze();
    expect(recorder).toMatchObject({ state: 'frozen', reason: 'manual' });
  });

  it('exports the capture with its rule, the trigger row marked and the port', () => {
    const recorder = run(new TriggerRecorder(), [50, 70, 50]);
    recorder.arm(config({ postWindowMs: 10 }));
    run(recorder, [50, 70, 50]);
    const text = capture_csv(recorder, { label: () => '数据 1', port: '/dev/ttyACM0', baud: null, texts: csv_texts('legacy', false) });
    const rows = text.slice(1).split('\r\n');
    expect(rows.slice(0, 2)).toEqual(['"Zarn 串口触发录制"', '"触发规则","数据 1 > 60"']);
    expect(rows).toContain('"串口端口","/dev/ttyACM0"');
    expect(rows).toContain('"波特率","未记录"');
    expect(rows.slice(13)).toEqual([
      '"时间","相对触发时间(ms)","采样序号","触发点","数据 1"',
      '"1970-01-01T00:00:01.000Z",-10,0,"",50',
      '"1970-01-01T00:00:01.010Z",0,1,"是",70',
      '"1970-01-01T00:00:01.020Z",10,2,"",50',
      '',
    ]);
  });

  it('exports a capture with stable identifiers and codes for programs to read', () => {
    const recorder = run(new TriggerRecorder(), [50, 70, 50]);
    recorder.arm(config({ postWindowMs: 10 }));
    run(recorder, [50, 70, 50]);
    const text = capture_csv(recorder, { label: () => '数据 1', port: null, baud: 115200, texts: csv_texts('stable', false) });
    const rows = text.slice(1).split('\r\n');
    expect(rows.slice(0, 2)).toEqual(['"zarn_serial_trigger_capture"', '"trigger_rule","serial.generated.1 > 60"']);
    expect(rows).toEqual(
      expect.arrayContaining(['"window_clock","receive_time"', '"freeze_reason","window_complete"', '"truncated","false"', '"serial_port","not_recorded"', '"baud_rate",115200']),
    );
    expect(rows.slice(13, 16)).toEqual([
      '"timestamp","relative_trigger_time_ms","sample_index","trigger_point","serial.generated.1"',
      '"1970-01-01T00:00:01.000Z",-10,0,"",50',
      '"1970-01-01T00:00:01.010Z",0,1,"true",70',
    ]);
  });
});
