import { describe, expect, it } from 'vitest';

import type { SectionEntry, SketchSections } from './compose';
import { compare_tags, compose_sketch } from './compose';
import { strip_markers } from './markers';

function entries(map: Record<string, string>): SectionEntry[] {
  return Object.keys(map)
    .sort(compare_tags)
    .map((tag) => ({ tag, code: map[tag], origin: { blockId: `id_${tag}`, blockType: 't' } }));
}

function sections(parts: Partial<Record<keyof SketchSections, Record<string, string> | string[]>>): SketchSections {
  const read = (key: keyof SketchSections): SectionEntry[] => {
    const part = parts[key];
    if (!part) return [];
    if (Array.isArray(part)) return part.map((code, i) => ({ tag: String(i), code, origin: null }));
    return entries(part);
  };
  return {
    includes: read('includes'),
    definitions: read('definitions'),
    variables: read('variables'),
    macros: read('macros'),
    functions: read('functions'),
    customGlobals: read('customGlobals'),
    setups: read('setups'),
    customSetups: read('customSetups'),
    customLoops: read('customLoops'),
  };
}

function compose(parts: Parameters<typeof sections>[0], loop = ''): string {
  let n = 0;
  return compose_sketch(sections(parts), loop, (prefix) => prefix + (++n).toString(36));
}

describe('sketch composition', () => {
  it('sorts tags punctuation first, then digits, then letters, lower case first', () => {
    expect(['var_global_x', 'fn_a', 'arr1d_a', 'aux_x', 'B', 'b', '_z', '1'].sort(compare_tags)).toEqual([
      '_z',
      '1',
      'arr1d_a',
      'aux_x',
      'b',
      'B',
      'fn_a',
      'var_global_x',
    ]);
  });

  it('orders the head parts and places function definitions after globals', () => {
    const code = strip_markers(
      compose({
        includes: { servo: '#include <Servo.h>' },
        definitions: { fn_f: 'void f() {\nx = 1;\n}\n', var_global_x: 'int x = 0;', zz: 'int zz = 0;', aux_mstimer2_callback: 'void cb() {\n}\n', math2: '#include <math.h>\nint m = 0;' },
        macros: { macro_A: '#define A 1' },
      }),
    );
    expect(code).toBe(
      [
        '#include <Servo.h>',
        '#include <math.h>',
        '',
        '#define A 1',
        '',
        'int m = 0;',
        'int x = 0;',
        'int zz = 0;',
        'void cb() {',
        '}',
        'void f() {',
        '  x = 1;',
        '}',
        '',
        'void setup() {',
        '}',
        '',
        'void loop() {',
        '}',
      ].join('\n'),
    );
  });

  it('takes Serial.begin from the tagged entry first and keeps one Wire.begin', () => {
    const withTag = strip_markers(compose({ setups: { a: 'Serial.begin(57600);', serial: 'Serial.begin(9600);', w: 'Wire.begin();\npinMode(3, OUTPUT);' }, customSetups: ['Wire . begin ( ) ;'] }));
    expect(withTag).toBe('void setup() {\n  Serial.begin(9600);\n  Wire.begin();\n  pinMode(3, OUTPUT);\n}\n\nvoid loop() {\n}');
    const fallback = strip_markers(compose({ setups: { a: 'Serial.begin(300);', b: 'Serial.begin(57600);' } }));
    expect(fallback).toBe('void setup() {\n  Serial.begin(57600);\n}\n\nvoid loop() {\n}');
  });

  it('drops setup entries equal to an earlier one apart from whitespace', () => {
    const code = strip_markers(compose({ setups: { a: 'x();  y();' }, customSetups: ['x(); y();', 'z();'] }));
    expect(code).toBe('void setup() {\n  x();  y();\n  z();\n}\n\nvoid loop() {\n}');
  });

  it('puts loop hooks before the loop code', () => {
    const code = strip_markers(compose({ customLoops: ['ZARN_MSTIMER2_RUN();'] }, 'blink();\n\n'));
    expect(code).toBe('void setup() {\n}\n\nvoid loop() {\n  ZARN_MSTIMER2_RUN();\n  blink();\n}');
  });

  it('wraps every contributed piece without changing the line count', () => {
    const parts = { includes: { a: '#include <A.h>\n#include <B.h>' }, setups: { s: 'pinMode(1, OUTPUT);' } };
    const code = compose(parts);
    expect(code.split('\n')).toHaveLength(strip_markers(code).split('\n').length);
    expect(code.match(/@zarn-source-begin/g)).toHaveLength(3);
  });
});
