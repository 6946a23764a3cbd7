import { describe, expect, it } from 'vitest';
import { apply_edits, single_edit, text_diff, word_tokens } from './diff';
import { apply_choices, conflicts_of, merge_three_way, UnresolvedConflicts } from './merge';

const lines = (count: number, change: Record<number, string> = {}) =>
  Array.from({ length: count }, (_, index) => change[index + 1] ?? `int v${index + 1} = ${index + 1};`).join('\n') + '\n';

describe('three-way merge', () => {
  it('merges changes on different lines silently', () => {
    const base = lines(25);
    const manual = lines(25, { 3: 'int v3 = 33; // mine' });
    const generated = lines(25, { 20: 'int v20 = 200;' });
    const merged = merge_three_way(base, manual, generated);
    expect(conflicts_of(merged)).toEqual([]);
    expect(apply_choices(merged, new Map())).toBe(lines(25, { 3: 'int v3 = 33; // mine', 20: 'int v20 = 200;' }));
  });

  it('turns the same expression changed on both sides into one conflict at its line', () => {
    const base = 'void setup() {\n  pinMode(13, OUTPUT);\n  delay(100);\n}\n';
    const manual = base.replace('delay(100)', 'delay(250)');
    const generated = base.replace('delay(100)', 'delay(500)');
    const merged = merge_three_way(base, manual, generated);
    const [conflict, ...rest] = conflicts_of(merged);
    expect(rest).toEqual([]);
    expect(conflict).toMatchObject({ id: 0, line: 3, base: '100', manual: '250', generated: '500', before: '  delay(', after: ');' });
    expect(apply_choices(merged, new Map([[0, 'generated']]))).toBe(generated);
    expect(apply_choices(merged, new Map([[0, 'manual']]))).toBe(manual);
    expect(() => apply_choices(merged, new Map())).toThrow(UnresolvedConflicts);
  });

  it('conflicts on different insertions at one place and merges identical ones', () => {
    const base = 'a();\nb();\n';
    const different = merge_three_way(base, 'a();\nx();\nb();\n', 'a();\ny();\nb();\n');
    expect(conflicts_of(different)).toHaveLength(1);
    const same = merge_three_way(base, 'a();\nx();\nb();\nmine();\n', 'a();\nx();\nb();\n');
    expect(conflicts_of(same)).toEqual([]);
    expect(apply_choices(same, new Map())).toBe('a();\nx();\nb();\nmine();\n');
  });

  it('offers the whole files when the merge could exceed 1 MiB', () => {
    const filler = 'x'.repeat(600 * 1024);
    const base = `${filler}\nint a = 1;\n`;
    const merged = merge_three_way(base, `${filler}\nint a = 2;\n${filler}\n`, `${filler}\nint a = 3;\n${filler}y\n`);
    expect(merged.wholeFile).toBe(true);
    expect(conflicts_of(merged)[0]).toMatchObject({ id: 0, line: 1, before: '', after: '', base });
  });
});

describe('diff', () => {
  it('splits C++ into words as the merge sees them', () => {
    expect(word_tokens('x+=0x1F;s="a\\"b" c=\'\\n\'; 1.5e-3f')).toEqual([
      'x', '+=', '0x1F', ';', 's', '=', '"a\\"b"', ' ', 'c', '=', "'\\n'", ';', ' ', '1.5e-3f',
    ]);
  });

  it('replaces a range whole once the shared budget is spent', () => {
    const old_text = 'a\nb\nc\n';
    const new_text = 'a\nB\nc\nd\n';
    expect(text_diff(old_text, new_text, { cells: 0 })).toEqual([{ start: 2, end: 5, text: 'B\nc\nd' }]);
    expect(text_diff(old_text, new_text, { cells: 1_000 })).toEqual([
      { start: 2, end: 3, text: 'B' },
      { start: 6, end: 6, text: 'd\n' },
    ]);
  });
});

describe('single edit', () => {
  it('replaces only what lies between the common start and end, also where the two would overlap', () => {
    const rows: [string, string, { start: number; end: number; text: string }][] = [
      ['delay(1000);\ndelay(1);\n', 'delay(1001);\ndelay(1);\n', { start: 9, end: 10, text: '1' }],
      ['aaa', 'aaaa', { start: 3, end: 3, text: 'a' }],
      ['aaaa', 'aa', { start: 2, end: 4, text: '' }],
      ['abc', '', { start: 0, end: 3, text: '' }],
      ['', 'abc', { start: 0, end: 0, text: 'abc' }],
      ['x\ny', 'x\n\ny', { start: 2, end: 2, text: '\n' }],
    ];
    for (const [before, after, expected] of rows) {
      const edit = single_edit(before, after)!;
      expect(edit, `${before} -> ${after}`).toEqual(expected);
      expect(apply_edits(before, [edit])).toBe(after);
    }
    expect(single_edit('same', 'same')).toBeNull();
  });
});
