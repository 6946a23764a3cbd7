import { describe, expect, it } from 'vitest';
import { must_execute, parse_gimple } from './gimple';

// As avr-gcc writes "-fdump-tree-gimple-lineno" for a sketch.
const k_dump = `
;; Function setup (_Z5setupv, funcdef_no=0, decl_uid=1, cgraph_uid=0, symbol_order=0)

void setup() ()
{
  [/b/sketch/s.ino.cpp:2:34] pinMode (13, 1);
  [/b/sketch/s.ino.cpp:3:17] digitalWrite (13, 1);
}


void loop() ()
{
  int x.0;

  [/b/sketch/s.ino.cpp:5:20] x.0 = digitalRead (2);
  if (x.0 != 0) goto <D.1234>; else goto <D.1235>;
  <D.1234>:
  [/b/sketch/s.ino.cpp:6:18] digitalWrite (13, 0);
  <D.1235>:
  [/b/sketch/s.ino.cpp:7:9] delay (10);
  return;
}


void blink(int) (int ms)
{
  {
    digitalWrite (13, 1);
  }
}


void retry() ()
{
  <D.1>:
  digitalWrite (13, 1);
  goto <D.1>;
}
`;

describe('GIMPLE functions', () => {
  const functions = parse_gimple(k_dump);

  it('reads each function with its parameters and located statements', () => {
    expect(functions.map((fn) => [fn.name, fn.parameters, fn.supported])).toEqual([
      ['setup', [], true],
      ['loop', [], true],
      ['blink', ['ms'], false],
      ['retry', [], true],
    ]);
    expect(functions[0].statements[1]).toEqual({ text: 'digitalWrite (13, 1);', location: { file: '/b/sketch/s.ino.cpp', line: 3, column: 17 } });
  });

  it('knows which calls run on every path', () => {
    expect(must_execute(functions[0])).toEqual([true, true]);
    const loop = functions[1];
    const runs = must_execute(loop)!;
    const by_text = (text: string) => runs[loop.statements.findIndex((statement) => statement.text === text)];
    expect(by_text('x.0 = digitalRead (2);')).toBe(true);
    expect(by_text('digitalWrite (13, 0);')).toBe(false);
    expect(by_text('delay (10);')).toBe(true);
  });

  it('gives up on nested blocks and backward jumps', () => {
    expect(must_execute(functions[2])).toBeNull();
    expect(must_execute(functions[3])).toBeNull();
  });
});
