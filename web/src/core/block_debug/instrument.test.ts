import { describe, expect, it } from 'vitest';
import { t } from '../../i18n/i18n';

import { block_marker } from '../codegen/markers';
import { instrument_sketch } from './instrument';
import type { InstrumentOptions } from './instrument';
import { block_token } from './protocol';

const m = block_marker;
const debug = (breakpoints: string[] = []): InstrumentOptions => ({ mode: 'breakpoint', breakpoints: new Set(breakpoints), trackLimit: 64 });
const cp = (id: string, breakpoint = 0, index = 65535): string => `__zarn_debug_checkpoint(F("${block_token(id)}"), ${breakpoint}, ${index});`;

function instrumented(code: string, options: InstrumentOptions = debug()) {
  const result = instrument_sketch(code, options);
  if (!result.ok) throw new Error(result.error);
  return result.value;
}

describe('instrumentation', () => {
  it('puts checkpoints at statement starts, services loops and makes delays cooperative', () => {
    const code = [
      '#include <Servo.h>',
      'int ticks = 0; ' + m('g'),
      'void setup() {',
      '  Serial.begin(9600); ' + m('s'),
      '}',
      'void loop() {',
      '  for (int i = 0; i < 3; i++) { ' + m('rep'),
      '    Serial.println(i); ' + m('in'),
      '  }',
      '  while (ticks < 2) {',
      '    ticks++; /* "delay(1)" */',
      '  }',
      '  delay(1000); ' + m('d'),
      '  servo.delay(5); this->delay(5); delayMicroseconds(5);',
      '}',
    ].join('\n');
    const value = instrumented(code, debug(['d', 'gone']));
    expect(value.code.split('\n')).toEqual([
      '#include <Servo.h>',
      'int ticks = 0; ' + m('g'),
      'void setup() { __zarn_debug_begin();',
      '  ' + cp('s'),
      '  Serial.begin(9600); ' + m('s'),
      '}',
      'void loop() {',
      '  ' + cp('rep'),
      '  for (int i = 0; i < 3; i++) { __zarn_debug_service(); ' + m('rep'),
      '    ' + cp('in'),
      '    Serial.println(i); ' + m('in'),
      '  }',
      '  while (ticks < 2) { __zarn_debug_service();',
      '    ticks++; /* "delay(1)" */',
      '  }',
      '  ' + cp('d', 1),
      '  __zarn_debug_delay(1000); ' + m('d'),
      '  servo.delay(5); this->delay(5); delayMicroseconds(5);',
      '}',
    ]);
    expect(value.instrumented).toEqual(['s', 'rep', 'in', 'd']);
    expect([...value.tokens.entries()]).toEqual(value.instrumented.map((id) => [block_token(id), id]));
    expect(value.skippedBreakpoints).toEqual(['gone']);
    expect(value.unsupported).toEqual([]);
  });

  it('reports marked lines without a statement boundary and uses labels', () => {
    const code = [
      'void setup() {',
      '  int x = 1 + ' + m('expr'),
      '    2; ' + m('tail'),
      '  if (x) ' + m('if'),
      '    x++; ' + m('body'),
      '  switch (x) {',
      '    case 1: ' + m('case'),
      '      x = 2; ' + m('after'),
      '      break;',
      '  }',
      '  do {',
      '    x--;',
      '  }',
      '  while (x > 0); ' + m('dowhile'),
      '  auto f = [](int a) {',
      '    return a; ' + m('lambda'),
      '  };',
      '  if (x) {',
      '  } else { ' + m('else'),
      '  }',
      '}',
    ].join('\n');
    const value = instrumented(code, debug(['tail', 'case']));
    expect(value.instrumented).toEqual(['expr', 'if', 'case', 'after']);
    expect(value.unsupported.sort()).toEqual(['body', 'dowhile', 'else', 'tail']);
    expect(value.skippedBreakpoints).toEqual(['tail']);
    expect(value.code).toContain(`    case 1: ${cp('case', 1)} ${m('case')}`);
    expect(value.code).toContain('  do { __zarn_debug_service();');
  });

  it('numbers traced blocks up to the limit', () => {
    const code = ['void setup() {', ...['a', 'b', 'c'].map((id) => `  f(); ${m(id)}`), '}'].join('\n');
    const value = instrumented(code, { mode: 'trace', breakpoints: new Set(), trackLimit: 2 });
    expect(value.traceBlocks).toEqual(['a', 'b']);
    expect(value.omitted).toEqual(['c']);
    expect(value.code).toContain(cp('b', 0, 1));
    expect(value.code).toContain(cp('c', 0, 65535));
  });

  it('refuses a do without braces and a sketch without a top-level setup', () => {
    const rows: [string, string][] = [
      ['void setup() {\n  do x++; while (x < 3);\n}', t('editor:blockDebug.doWithoutBraces')],
      ['void setup(int x);\nstruct S { void setup() {} };\nvoid loop() {}', t('editor:blockDebug.noTopLevelSetup')],
    ];
    for (const [code, error] of rows) {
      expect(instrument_sketch(code, debug())).toEqual({ ok: false, error });
    }
  });
});
