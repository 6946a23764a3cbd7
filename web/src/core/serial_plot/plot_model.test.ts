import { describe, expect, it } from 'vitest';
import { LineSplitter } from './line_splitter';
import { csv_texts } from './csv_headers';
import { csv_text, format_value, GarbageDetector, k_points_per_series, PlotModel, PointRing, records_csv, visible_window, y_axis_bounds } from './plot_model';
import { field_id, field_label, generated_field, parse_line, read_field, source_field } from './records';

const bytes = (text: string) => Array.from(new TextEncoder().encode(text));
const labels = (model: PlotModel) => [...model.series.values()].map((series) => field_label(series.field, false));

describe('parse_line', () => {
  it.each([
    ['{"t":{"x":1,"y":[2,3]},"ok":true}', 'json', { 't.x': 1, 't.y.1': 2, 't.y.2': 3 }],
    ['[4, 5, {"a": 6}]', 'json', { '数据 1': 4, '数据 2': 5, '3.a': 6 }],
    ['temp=24.5, hum:51 | p/q=-1e3', 'key-value', { temp: 24.5, hum: 51, 'p/q': -1000 }],
    ['a=1 a=2', 'key-value', { a: 1, 'a 2': 2 }],
    ['1.5;2;-3', 'csv', { '数据 1': 1.5, '数据 2': 2, '数据 3': -3 }],
    ['count 7', 'key-value', { count: 7 }],
    ['温度25.5', 'key-value', { 温度: 25.5 }],
    ['1 2 3', 'numbers', { '数据 1': 1, '数据 2': 2, '数据 3': 3 }],
  ])('%s', (line, format, values) => {
    const record = parse_line(line, 0, { current: null })!;
    expect(record.format).toBe(format);
    expect(Object.fromEntries([...record.values].map(([id, value]) => [field_label(record.fields.get(id)!, false), value]))).toEqual(values);
  });

  it.each([
    ['words', 'hello world'],
    ['a pair with more text', 'x=1 junk'],
    ['a mixed CSV row', '1,a'],
    ['broken JSON', '{"broken":'],
    ['an empty line', ''],
    ['a line over 2048 characters', '1'.repeat(2049)],
  ])('%s is no record', (_name, line) => {
    expect(parse_line(line, 0, { current: null })).toBeNull();
  });

  it('takes the first 8 values of a longer line and counts the rest, in every format', () => {
    const first = (count: number) => Array.from({ length: count }, (_, index) => index + 1);
    const rows: Array<[string, string, number]> = [
      ['numbers', first(9).join(' '), 1],
      ['csv', first(12).join(','), 4],
      ['json', JSON.stringify(first(10)), 2],
      ['key-value', first(9).map((value) => `k${value}=${value}`).join(' '), 1],
      ['numbers', first(8).join(' '), 0],
    ];
    for (const [format, line, leftOut] of rows) {
      const record = parse_line(line, 0, { current: null })!;
      expect(record, line).toMatchObject({ format, leftOut });
      expect([...record.values.values()], line).toEqual(first(8));
    }
    const model = new PlotModel();
    model.receive(bytes('1 2 3 4 5 6 7 8 9 10\n1 2\n1,2,3,4,5,6,7,8,9\n'), 0);
    expect(model.counters().cutLines).toBe(2);
  });

  it('names CSV columns after a header line, which is no record itself', () => {
    const header = { current: null };
    expect(parse_line('"Temp, °C",,hum', 0, header)).toBeNull();
    const record = parse_line('21,3,40', 0, header)!;
    expect([...record.fields.values()].map((field) => field_label(field, false))).toEqual(['Temp, °C', '数据 2', 'hum']);
  });
});

describe('field identity', () => {
  it('reads ids and labels back into fields', () => {
    const temperature = source_field('  温度 ');
    expect(field_id(temperature)).toBe('serial.source.6e29-5ea6');
    expect(read_field('serial.source.6e29-5ea6')).toEqual(temperature);
    expect(read_field('serial.generated.3')).toEqual(generated_field(3));
    expect(read_field('数据 4')).toEqual(generated_field(4));
    expect(read_field('数据 x')).toEqual(source_field('数据 x'));
    expect(field_label(source_field('y'.repeat(60)), false)).toHaveLength(48);
  });
});

describe('PlotModel', () => {
  it('plots named fields only after the third sighting within 16 records, with their earlier values', () => {
    const model = new PlotModel();
    for (let line = 1; line <= 3; line += 1) {
      model.receive(bytes(`temp=${20 + line}, hum=5${line}\r\n`), line);
      model.tick();
      expect(model.series.size, `after line ${line}`).toBe(line < 3 ? 0 : 2);
    }
    expect(labels(model)).toEqual(['temp', 'hum']);
    expect(model.series.get(field_id(source_field('temp')))!.points.list()).toEqual([
      { x: 0, y: 21 },
      { x: 1, y: 22 },
      { x: 2, y: 23 },
    ]);
    expect(model.series.get(field_id(source_field('hum')))).toMatchObject({ current: 53, min: 51, max: 53, count: 3 });
  });

  it('forgets a name seen too rarely', () => {
    const model = new PlotModel();
    const lines = ['rare=1', ...Array(16).fill('1'), 'rare=2', ...Array(16).fill('1'), 'rare=3'];
    model.receive(lines.join('\n') + '\n', 0);
    model.tick();
    expect(labels(model)).toEqual(['数据 1']);
  });

  it('plots plain number rows at once and names CSV columns by the header', () => {
    const model = new PlotModel();
    model.receive('1 2 3\n', 0);
    model.tick();
    expect(labels(model)).toEqual(['数据 1', '数据 2', '数据 3']);
    const csv = new PlotModel();
    csv.receive('speed,load\n10,0.5\n', 0);
    csv.tick();
    expect(labels(csv)).toEqual([]);
    csv.receive('11,0.6\n12,0.7\n', 0);
    csv.tick();
    expect(labels(csv)).toEqual(['speed', 'load']);
  });

  it('takes 300 waiting records per tick and keeps at most 2000 waiting', () => {
    const model = new PlotModel();
    model.receive(Array.from({ length: 2500 }, (_, index) => `${index}`).join('\n') + '\n', 0);
    expect(model.waiting).toBe(2000);
    expect(model.counters().droppedRecords).toBe(500);
    expect(model.tick().plotted[0].values.get('serial.generated.1')).toBe(500);
    expect(model.waiting).toBe(1700);
  });

  it.each([
    ['none waited too long', [900, 950, 1000], 1000, [900, 950, 1000], 0],
    ['those older than 160 ms go first, counted', [700, 839, 840, 1000], 1000, [840, 1000], 2],
    ['all waited too long', [100, 200], 1000, [], 2],
  ])('a tick given the time: %s', (_name, received, now, plotted, dropped) => {
    const model = new PlotModel();
    for (const at of received) model.receive(`${at}\n`, at);
    expect(model.tick(now).plotted.map((record) => record.values.get('serial.generated.1'))).toEqual(plotted);
    expect(model.counters().droppedRecords).toBe(dropped);
  });

  it.each([
    ['legacy', false, '"时间","采样序号","数据 1","温度"'],
    ['stable', true, '"timestamp","sample_index","serial.generated.1","serial.source.6e29-5ea6"'],
    ['localized', true, '"Time","Sample","Data 1","温度"'],
    ['localized', false, '"时间","采样序号","数据 1","温度"'],
  ] as const)('exports the kept records as CSV with a byte-order mark, CR LF rows and %s headers (English %s)', (mode, english, header) => {
    const model = new PlotModel();
    model.receive('1\n3\n', Date.UTC(2026, 0, 1));
    for (let line = 0; line < 3; line += 1) model.receive(`温度 ${20 + line}\n`, Date.UTC(2026, 0, 1));
    model.tick();
    const series = [...model.series.values()];
    const rows = records_csv(model.records, series, (field) => field_label(field, english), csv_texts(mode, english)).split('\r\n');
    expect(rows[0]).toBe('\ufeff' + header);
    expect(rows.slice(1)).toEqual([
      '"2026-01-01T00:00:00.000Z",0,1,',
      '"2026-01-01T00:00:00.000Z",1,3,',
      '"2026-01-01T00:00:00.000Z",2,,20',
      '"2026-01-01T00:00:00.000Z",3,,21',
      '"2026-01-01T00:00:00.000Z",4,,22',
      '',
    ]);
  });
});

describe('csv_text', () => {
  // A label a board printed reaches the file as a text cell; a spreadsheet must show it, not run it.
  it.each([
    ['=HYPERLINK("http://x")', '"\'=HYPERLINK(""http://x"")"'],
    ['+cmd|\' /C calc\'!A0', '"\'+cmd|\' /C calc\'!A0"'],
    ['-2+3', '"\'-2+3"'],
    ['@SUM(A1)', '"\'@SUM(A1)"'],
    ['\t=1', '"\'\t=1"'],
    ['-3.5', '"-3.5"'],
    ['+1e3', '"+1e3"'],
    ['温度', '"温度"'],
    [-3, '-3'],
    [2.5, '2.5'],
  ] as const)('writes %j as %s', (cell, written) => {
    expect(csv_text([[cell]])).toBe('\ufeff' + written + '\r\n');
  });
});

describe('LineSplitter', () => {
  it('splits at CR, LF and CR LF, also across chunks', () => {
    const splitter = new LineSplitter();
    expect(splitter.push('a\r')).toEqual(['a']);
    expect(splitter.push('\nb\nc\r\rd')).toEqual(['b', 'c', '']);
    expect(splitter.push('\n')).toEqual(['d']);
  });

  it('discards a line longer than 8192 characters up to its end, and a resync drops the partial line', () => {
    const splitter = new LineSplitter();
    expect(splitter.push('x'.repeat(5000))).toEqual([]);
    expect(splitter.push('x'.repeat(5000))).toEqual([]);
    expect(splitter.push('tail\nnext\n')).toEqual(['next']);
    expect(splitter.overlong).toBe(1);
    splitter.push('half');
    splitter.resync();
    expect(splitter.push('rest\nwhole\n')).toEqual(['whole']);
  });

  it('keeps the newest 4000 lines of a chunk', () => {
    const splitter = new LineSplitter();
    const lines = splitter.push('1\n'.repeat(4100));
    expect(lines).toHaveLength(4000);
    expect(splitter.flooded).toBe(100);
  });
});

describe('GarbageDetector', () => {
  it('warns about undecodable text and clears once clean text dominates', () => {
    const detector = new GarbageDetector();
    expect(detector.observe('hello\n'.repeat(20))).toBe(false);
    expect(detector.observe('\ufffd\u0001\ufffd\ufffd')).toBe(true);
    expect(detector.warning).toBe(true);
    let cleared = false;
    for (let round = 0; round < 20 && !cleared; round += 1) cleared = detector.observe('clean line of text\n'.repeat(200));
    expect(detector.warning).toBe(false);
  });
});

describe('format_value', () => {
  it.each([
    [42, '42'],
    [3.14159265, '3.141593'],
    [0.0001234, '1.234e-4'],
    [1234567, '1.235e+6'],
    [0, '0'],
    [-0.5, '-0.5'],
  ])('%d shows as %s', (value, text) => expect(format_value(value)).toBe(text));
});

describe('PointRing', () => {
  // Five points into a ring of four: the oldest went, and the kept ones wrap around the arrays' end.
  const ring = new PointRing(4);
  for (let x = 10; x <= 14; x += 1) ring.push(x, x * 2);
  it.each([
    ['everything', -Infinity, Infinity, [11, 12, 13, 14]],
    ['a window inside, with a neighbour on each side', 12, 13, [11, 12, 13, 14]],
    ['a window at the newest end', 14, 20, [13, 14]],
    ['a window before the kept points', 0, 5, [11]],
    ['a window after them', 20, 30, [14]],
    ['one point between two', 12.5, 12.6, [12, 13]],
  ])('%s', (_name, min, max, xs) => {
    const points = ring.window(min, max);
    expect(points.map((point) => point.x)).toEqual(xs);
    expect(points.every((point) => point.y === point.x * 2)).toBe(true);
  });

  it('gives the chart fresh arrays, so that nothing the chart holds changes behind it', () => {
    const first = ring.list();
    ring.push(15, 30);
    expect(first.map((point) => point.x)).toEqual([11, 12, 13, 14]);
    expect(ring.list()).not.toBe(first);
  });
});

describe('a flood of number lines', () => {
  it('keeps its bounds: waiting records, kept records and points per series', () => {
    const model = new PlotModel();
    let sent = 0;
    for (let chunk = 0; chunk < 40; chunk += 1) {
      const lines = Array.from({ length: 3000 }, () => `${sent++},${sent % 7},${sent % 13}`);
      model.receive(lines.join('\r\n') + '\r\n', chunk);
      model.tick();
      expect(model.waiting).toBeLessThanOrEqual(2000);
    }
    for (let tick = 0; tick < 40; tick += 1) model.tick();
    expect(model.records.length).toBeLessThanOrEqual(10_000);
    const { droppedRecords, floodedLines } = model.counters();
    // Every line was a record: each is plotted, or counted as dropped.
    expect(model.newest_sequence + 1 + droppedRecords + floodedLines).toBe(sent);
    const first = [...model.series.values()][0];
    expect(first.points.length).toBe(k_points_per_series);
    // The newest point is the newest line's first number.
    expect(first.current).toBe(sent - 1);
    expect(first.points.list().at(-1)).toEqual({ x: model.newest_sequence, y: sent - 1 });
  });
});

describe('y_axis_bounds', () => {
  it('leaves ordinary values to the chart and keeps a finite span the chart can step through for any finite values', () => {
    expect(y_axis_bounds(-5, 1023)).toBeNull();
    expect(y_axis_bounds(-1e300, 1e300)).toBeNull();
    expect(y_axis_bounds(Infinity, -Infinity)).toBeNull();
    const extremes: Array<[number, number]> = [
      [-1e308, 1e308],
      [1e308, 1e308],
      [-Number.MAX_VALUE, -Number.MAX_VALUE],
      [0, Number.MAX_VALUE],
      [-1e308, 3],
    ];
    for (const [low, high] of extremes) {
      const bounds = y_axis_bounds(low, high)!;
      const span = bounds.max - bounds.min;
      // Room for ten ticks past either end.
      expect(Number.isFinite(bounds.max + span) && Number.isFinite(bounds.min - span), `${low} to ${high}`).toBe(true);
      expect(bounds.min <= bounds.max && bounds.min <= Math.max(low, bounds.min) && bounds.max >= Math.min(high, bounds.max)).toBe(true);
    }
    expect(y_axis_bounds(-1e308, 3)!.max).toBe(3);
  });
});

describe('visible_window', () => {
  it('follows the newest point or stays at a chosen end within the history', () => {
    expect(visible_window(0, 999, 300, null)).toEqual({ min: 700, max: 999 });
    expect(visible_window(0, 999, 300, 500)).toEqual({ min: 201, max: 500 });
    expect(visible_window(0, 100, 300, null)).toEqual({ min: 0, max: 299 });
  });
});
