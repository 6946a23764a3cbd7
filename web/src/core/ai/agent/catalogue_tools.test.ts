import { describe, expect, it } from 'vitest';

import { agent_catalogue, block_documentation, list_libraries, search_blocks, type AgentCatalogEntry } from './catalogue_tools';

const entries: AgentCatalogEntry[] = [
  { type: 'io_digital_write', display_name: '数字输出', category: '输入输出', keywords: ['digital', 'write'], source: 'toolbox', xml_template: '<block type="io_digital_write"><value name="PIN"><shadow type="board_pin_selector"></shadow></value></block>' },
  {
    type: 'servo_write',
    display_name: '舵机角度',
    library_id: 'servo',
    semantics: { purpose: 'move a servo to an angle', concepts: ['pwm'] },
    hardware: { notes: 'needs a PWM pin', resources: [{ kind: 'pwm' }, { kind: 'timer' }] },
    examples: ['a', 'b', 'c'],
    metadata_completeness: ['semantics', 'hardware'],
    source: 'manifest',
  },
  { type: 'led_blink', display_name: 'LED blink', library_id: 'leds', keywords: ['digital'], source: 'manifest' },
  { type: 'ghost_block', display_name: 'ghost', source: 'toolbox' },
];
const defined = (type: string) => type !== 'ghost_block';
const catalogue = agent_catalogue(entries, defined);

describe('the agent catalogue', () => {
  it('holds defined types and the defined blocks of their templates', () => {
    expect(catalogue.map((entry) => entry.type)).toEqual(['io_digital_write', 'servo_write', 'led_blink', 'board_pin_selector']);
    expect(catalogue[3]).toMatchObject({ description: '数字输出 的模板子积木', category: '输入输出' });
  });

  it('ranks blocks by the words of the query', () => {
    const types = (query: string, extra: Record<string, unknown> = {}) => search_blocks(catalogue, { query, ...extra }).blocks.map((block) => block.type);
    // "servo_write" names the type (+4) and is in the text (+1); "pwm" is a concept (+1 and +2).
    expect(types('digital')).toEqual(['io_digital_write', 'led_blink']);
    expect(types('pwm digital')).toEqual(['servo_write', 'io_digital_write', 'led_blink']);
    expect(types('led_blink digital')).toEqual(['led_blink', 'io_digital_write']);
    expect(types('digital', { libraryId: '@toolbox' })).toEqual(['io_digital_write']);
    expect(types('')).toHaveLength(4);
    expect(search_blocks(catalogue, { query: 'servo' }).blocks[0]).toMatchObject({ library: 'servo', purpose: 'move a servo to an angle', concepts: ['pwm'], declaredSections: ['semantics', 'hardware'] });
    expect(() => search_blocks(catalogue, { query: 'x'.repeat(257) })).toThrow('搜索词最多256字符');
  });

  it('summarises the libraries, sorted by id, filtered by words', () => {
    expect(list_libraries(catalogue, {}).libraries.map((library) => [library.libraryId, library.activeBlocks, library.describedBlocks])).toEqual([
      ['@toolbox', 2, 0],
      ['leds', 1, 0],
      ['servo', 1, 1],
    ]);
    expect(list_libraries(catalogue, { query: 'angle' }).libraries.map((library) => library.libraryId)).toEqual(['servo']);
  });
});

describe('block documentation', () => {
  it('pages a section and says whether the author declared it', () => {
    const doc = (section: string, extra: Record<string, unknown> = {}) => block_documentation(catalogue, { type: 'servo_write', section, ...extra });
    expect(doc('hardware')).toMatchObject({ status: 'declared', total: 3, records: [{ notes: 'needs a PWM pin' }, { kind: 'pwm' }, { kind: 'timer' }] });
    expect(doc('examples', { offset: 1, limit: 1 })).toMatchObject({ status: 'adapted', records: ['b'], nextOffset: 2 });
    expect(doc('errors')).toMatchObject({ status: 'undeclared', total: 0 });
    const rows: [Record<string, unknown>, string][] = [
      [{ type: 'ghost_block', section: 'semantics' }, '当前板卡没有这种可用积木，请先搜索'],
      [{ type: 'servo_write', section: 'wiring' }, '请选择有效的文档section'],
      [{ type: 'servo_write', section: 'examples', limit: 21 }, 'limit必须为1–20'],
    ];
    for (const [args, error] of rows) expect(() => block_documentation(catalogue, args), JSON.stringify(args)).toThrow(error);
  });
});
