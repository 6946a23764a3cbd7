import { describe, expect, it } from 'vitest';
import type { BoardOption } from './board_details';
import { BoardSchemaCache } from './board_schema_cache';
import { parse_board_text } from '../board_text/board_text';

const menu = (option: string, values: string[], selected = values[0]): BoardOption => ({
  option,
  label: option,
  values: values.map((value) => ({ value, label: value, selected: value === selected })),
});

describe('board schema cache', () => {
  const details = JSON.stringify({ config_options: [{ option: 'cpu', option_label: 'Processor', values: [{ value: 'atmega328', selected: true }, { value: 'atmega168' }] }] });

  it('asks once per board for concurrent callers and keeps schemas per board and package', async () => {
    const asked: string[] = [];
    const cache = new BoardSchemaCache(async (base) => (asked.push(base), details));
    const [a, b] = await Promise.all([cache.menuSchema(parse_board_text('arduino:avr:nano:cpu=atmega168'), ''), cache.coreMenus(parse_board_text('ARDUINO:avr:nano'))]);
    expect(asked).toEqual(['arduino:avr:nano']);
    expect(a.defaults).toEqual({ cpu: 'atmega328' });
    expect(b.map((option) => option.label)).toEqual(['Processor']);
    expect(cache.cachedSchema(parse_board_text('arduino:avr:nano'), '')).toBe(a);
    expect(cache.cachedSchema(parse_board_text('arduino:avr:nano'), 'vendor:nano')).toBeUndefined();
  });

  it('fails a request that an invalidation overtook, and caches nothing from it', async () => {
    let answer: (text: string) => void = () => {};
    let dropped = 0;
    const cache = new BoardSchemaCache(() => new Promise((resolve) => (answer = resolve)), () => dropped++);
    const pending = cache.menuSchema(parse_board_text('arduino:avr:uno'), '');
    await Promise.resolve();
    cache.invalidate();
    answer(details);
    await expect(pending).rejects.toThrow('Board details request invalidated for arduino:avr:uno');
    expect([cache.cachedSchema(parse_board_text('arduino:avr:uno'), ''), dropped]).toEqual([undefined, 1]);
  });

  it('refuses a package menu the core does not offer', async () => {
    const cache = new BoardSchemaCache(async () => details);
    await expect(cache.menuSchema(parse_board_text('arduino:avr:nano'), 'vendor:nano', [menu('clock', ['16MHz'])])).rejects.toThrow(
      'Board package declares menu clock, but the selected Core target does not provide it',
    );
    expect(cache.cachedSchema(parse_board_text('arduino:avr:nano'), 'vendor:nano')).toBeUndefined();
  });
});
