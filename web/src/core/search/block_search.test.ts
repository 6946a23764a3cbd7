import { describe, expect, it } from 'vitest';
import { normalize_search_text, pin_label, pinned_source_of, read_dock_preferences, record_recent, search_blocks, toggle_pin, type CatalogEntry } from './block_search';

const entry = (type: string, extra: Partial<CatalogEntry> = {}): CatalogEntry => ({ type, source: 'toolbox', category_id: 'pins', category: '引脚', ...extra });
const types = (entries: CatalogEntry[]) => entries.map((item) => item.type);

const catalogue = [
  entry('serial_print', { category_id: 'serial', category: '串口', display_name: '串口打印', captions: { 'zh-CN': '串口打印', 'en-US': 'Print to serial' } }),
  entry('acme_servo_turn', { display_name: 'turn', description: '让舵机转到角度' }),
  entry('acme_strip', { display_name: 'strip', description: 'drive a ws2812 chain' }),
  entry('controls_if', { category_id: 'logic', category: '逻辑', display_name: '如果' }),
  entry('io_digital_write', { display_name: '数字输出', captions: { 'zh-CN': '设置数字引脚', 'en-US': 'Set digital pin' } }),
];

describe('block search', () => {
  it.each([
    ['servo', ['acme_servo_turn']],
    ['led strip', ['acme_strip']],
    ['serial_print', ['serial_print']],
    ['serial-print', ['serial_print']],
    ['print to serial', ['serial_print']],
    ['串口打印', ['serial_print']],
    ['set digital pin', ['io_digital_write']],
    ['nothing like this', []],
  ])('"%s" finds %j', (query, expected) => {
    expect(types(search_blocks(catalogue, { query }))).toEqual(expected);
  });

  it('ranks recent types 8 points a place and pinned sources 24, filters by source and limit', () => {
    const recent = ['controls_if', 'io_digital_write'];
    expect(types(search_blocks(catalogue, { source: { kind: 'recent' }, recentTypes: recent }))).toEqual(recent);
    const pin = { key: 'category:serial', kind: 'category' as const, value: 'serial', label: '串口' };
    expect(types(search_blocks(catalogue, { pins: [pin], limit: 1 }))).toEqual(['serial_print']);
    expect(types(search_blocks(catalogue, { source: { kind: 'logic' } }))).toEqual(['controls_if']);
    expect(types(search_blocks(catalogue, { compatibleTypes: new Set(['acme_strip']) }))).toEqual(['acme_strip']);
    expect(normalize_search_text('  Ｓerial__print--now ')).toBe('serial print now');
  });

  it('keeps at most three pins and twelve recent types, dropping unreadable preferences', () => {
    expect(read_dock_preferences('{oops')).toEqual({ pins: [], recentTypes: [] });
    const stored = read_dock_preferences(
      JSON.stringify({
        pins: [
          { kind: 'category', key: 'x', value: '串口', label: '串口' },
          { kind: 'category', key: 'y', value: 'Not An Id', label: 'bad' },
          { kind: 'library', key: 'z', value: 'Acme_Lib', label: 'Acme' },
        ],
        recentTypes: [' a ', 'a', 'b', ''],
      }),
    );
    expect(stored.pins.map((pin) => pin.key)).toEqual(['category:serial', 'library:acme lib']);
    expect(stored.recentTypes).toEqual(['a', 'b']);
    let preferences = stored;
    for (let index = 0; index < 13; index += 1) preferences = record_recent(preferences, `t${index}`);
    expect(preferences.recentTypes).toHaveLength(12);
    expect(preferences.recentTypes[0]).toBe('t12');
    for (const value of ['time', 'math']) preferences = toggle_pin(preferences, { key: `category:${value}`, kind: 'category', value, label: value });
    expect(preferences.pins.map((pin) => pin.value)).toEqual(['math', 'time', 'serial']);
  });
});

describe('pinned sources', () => {
  const servo = entry('acme_servo_turn', { library_id: 'Acme Servo', category: '扩展 / 舵机' });
  it.each([
    ['a library block pins its library, labelled by its last category segment', servo, { key: 'library:acme servo', kind: 'library', value: 'Acme Servo', label: '舵机' }],
    ['a built-in block pins its category, labelled by its first segment', catalogue[0], { key: 'category:serial', kind: 'category', value: 'serial', label: '串口' }],
    ['a block without category is labelled as other', entry('lonely', { category: undefined, category_id: undefined }), { key: 'category:toolbox-block:lonely', kind: 'category', value: 'toolbox-block:lonely', label: '其他' }],
  ])('%s', (_, item, pin) => {
    expect(pinned_source_of(item)).toEqual(pin);
  });

  it('labels a pin by the category caption, else by the catalogue, else by what was stored', () => {
    const serial = { key: 'category:serial', kind: 'category', value: 'serial', label: 'stored' } as const;
    expect(pin_label(serial, catalogue, (id) => (id === 'serial' ? 'Serial' : undefined))).toBe('Serial');
    expect(pin_label(serial, catalogue)).toBe('串口');
    expect(pin_label({ key: 'library:gone', kind: 'library', value: 'gone', label: 'Gone' }, catalogue)).toBe('Gone');
    expect(pin_label(pinned_source_of(servo), [servo])).toBe('舵机');
  });
});
