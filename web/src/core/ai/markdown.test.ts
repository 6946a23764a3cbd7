import { describe, expect, it } from 'vitest';

import { parse_inlines, parse_markdown, safe_href, type Inline } from './markdown';

const text = (value: string): Inline => ({ kind: 'text', text: value });

describe('parse_markdown', () => {
  it('reads the block kinds of an answer', () => {
    const blocks = parse_markdown(
      [
        '## Wiring',
        'First line',
        'second line',
        '',
        '```cpp',
        'digitalWrite(13, HIGH);',
        '',
        '```',
        '> quoted',
        '',
        '- [x] done',
        '- [ ] open',
        '  - nested',
        '',
        '3. three',
        '4. four',
        '',
        '| Pin | Use |',
        '|:---|---:|',
        '| 13 | LED |',
        '',
        '---',
      ].join('\n'),
    );
    expect(blocks.map((block) => block.kind)).toEqual(['heading', 'paragraph', 'code', 'quote', 'list', 'list', 'table', 'rule']);
    expect(blocks[0]).toEqual({ kind: 'heading', level: 2, inlines: [text('Wiring')] });
    expect(blocks[1]).toEqual({ kind: 'paragraph', inlines: [text('First line'), { kind: 'break' }, text('second line')] });
    expect(blocks[2]).toEqual({ kind: 'code', lang: 'cpp', text: 'digitalWrite(13, HIGH);\n' });
    const tasks = blocks[4];
    expect(tasks.kind === 'list' && tasks.items.map((item) => item.checked)).toEqual([true, false]);
    expect(tasks.kind === 'list' && tasks.items[1].blocks[1].kind).toBe('list');
    const numbered = blocks[5];
    expect(numbered.kind === 'list' && [numbered.ordered, numbered.start, numbered.items.length]).toEqual([true, 3, 2]);
    const table = blocks[6];
    expect(table.kind === 'table' && table.align).toEqual(['left', 'right']);
    expect(table.kind === 'table' && table.rows).toEqual([[[text('13')], [text('LED')]]]);
  });

  it('keeps HTML of the model as text', () => {
    const blocks = parse_markdown('<img src=x onerror="alert(1)">\n<script>alert(2)</script>');
    expect(blocks).toEqual([
      { kind: 'paragraph', inlines: [text('<img src=x onerror="alert(1)">'), { kind: 'break' }, text('<script>alert(2)</script>')] },
    ]);
  });
});

describe('parse_inlines', () => {
  const cases: Array<[string, Inline[]]> = [
    ['**bold** and *it* and ~~gone~~', [
      { kind: 'strong', children: [text('bold')] },
      text(' and '),
      { kind: 'em', children: [text('it')] },
      text(' and '),
      { kind: 'del', children: [text('gone')] },
    ]],
    ['call `digitalWrite()` now', [text('call '), { kind: 'code', text: 'digitalWrite()' }, text(' now')]],
    ['see [docs](https://example.org/a)', [text('see '), { kind: 'link', href: 'https://example.org/a', children: [text('docs')] }]],
    ['[mail](mailto:a@b.org)', [{ kind: 'link', href: 'mailto:a@b.org', children: [text('mail')] }]],
    ['[run](javascript:alert(1)) x', [text('run'), text(' x')]],
    ['[local](file:///etc/passwd)', [text('local')]],
    ['go to https://example.org/x. then', [text('go to '), { kind: 'link', href: 'https://example.org/x', children: [text('https://example.org/x')] }, text('. then')]],
    ['snake_case_name stays', [text('snake_case_name stays')]],
    ['2 * 3 * 4', [text('2 * 3 * 4')]],
    ['\\*not em\\*', [text('*not em*')]],
  ];
  it.each(cases)('%s', (input, expected) => {
    expect(parse_inlines(input)).toEqual(expected);
  });
});

describe('safe_href', () => {
  it('lets only web and mail addresses through', () => {
    expect(safe_href('http://127.0.0.1:8/x')).toBe('http://127.0.0.1:8/x');
    for (const target of ['javascript:alert(1)', 'JaVaScRiPt:alert(1)', 'data:text/html,x', 'vbscript:x', '/relative', 'file:///x']) {
      expect(safe_href(target)).toBeNull();
    }
  });
});
