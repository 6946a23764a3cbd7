import { describe, expect, it } from 'vitest';

import { b, chain, familyGenerator, num, sketchOf, stacked, txt } from './family_test_support';
import { parameterNames } from './structure_logic_loops_functions';

const defreturn = (name: string, type: string, stack?: object, ret?: object): object =>
  b('procedures_defreturn', { NAME: name, RET_TYPE: type }, { ...(stack ? { STACK: stack } : {}), ...(ret ? { RETURN: ret } : {}) });

describe('program structure', () => {
  it('generates legacy setup and loop blocks like the current ones', () => {
    const legacy = sketchOf(stacked(b('arduino_setup', {}, { DO: b('serial_print') }), b('base_loop', {}, { DO: b('serial_print') })));
    const current = sketchOf(
      stacked(b('controls_setup_custom', {}, { DO: b('serial_print') }), b('controls_loop_custom', {}, { DO: b('serial_print') })),
    );
    expect(legacy).toBe(current);
    expect(current).toContain('void setup() {\n  Serial.begin(115200);\n  Serial.println("Hello World");\n}');
  });

  it('places global statements in the head and ignores loose blocks', () => {
    const code = sketchOf(
      stacked(
        b('controls_global_defs_custom', {}, { DO: b('controls_label_custom', { LABEL: 'x y' }) }),
        b('serial_print'),
      ),
    );
    // The definitions block is marked on the blank lines around its statements: the sketch opens with one.
    expect(code).toBe('\nx_y: ;\n\nvoid setup() {\n}\n\nvoid loop() {\n}');
  });

  it('declares a global variable above the function that uses it', () => {
    const code = sketchOf(
      stacked(
        defreturn('area', 'float', undefined, num(1)),
        b('controls_global_defs_custom', {}, { DO: b('var_declare_custom', { NAME: 'zzz' }) }),
      ),
    );
    expect(code.indexOf('int zzz = 0;')).toBeGreaterThanOrEqual(0);
    expect(code.indexOf('int zzz = 0;')).toBeLessThan(code.indexOf('float area() {'));
  });
});

describe('logic', () => {
  it('writes comparisons, operations and ternaries with their own parentheses', () => {
    const cond = b('logic_compare', { OP: 'LTE' }, { A: num(1), B: num(2) });
    const both = b('logic_operation', { OP: 'OR' }, { A: cond, B: b('logic_negate', {}, { BOOL: b('logic_boolean', { BOOL: 'FALSE' }) }) });
    const code = sketchOf([b('logic_ternary_stmt_custom', {}, { IF: both, THEN: num(3) })]);
    expect(code).toContain('((((1 <= 2) || !(false))) ? (3) : (0));');
  });

  it('chains else-if branches onto the closing brace', () => {
    const code = sketchOf([
      {
        type: 'controls_if',
        extraState: { elseIfCount: 1, hasElse: true },
        inputs: {
          IF0: { block: b('logic_boolean') },
          DO0: { block: b('serial_print') },
          DO1: { block: b('controls_flow_action_custom', { ACTION: 'CONTINUE' }) },
          ELSE: { block: b('controls_flow_action_custom', { ACTION: 'RETURN' }) },
        },
      },
    ]);
    expect(code).toContain(
      'if (true) {\n    Serial.println("Hello World");\n  } else if (false) {\n    continue;\n  } else {\n    return;\n  }',
    );
  });

  it('adds break to a case unless its body already jumps', () => {
    const code = sketchOf([
      ({ ...b('controls_switch_custom', {}, { COND: num(2), CASE_VAL0: num(1), CASE_DO0: b('procedures_ifreturn_void_custom'), CASE_VAL1: num(2), CASE_DO1: b('controls_flow_action_custom', { ACTION: 'RETURN' }), DEFAULT: b('serial_print') }), extraState: '<mutation cases="2" default="1"></mutation>' }),
    ]);
    expect(code).toContain(
      'switch (2) {\n    case 1: {\n      if (false) {\n        return;\n      }\n      break;\n    }\n    case 2: {\n      return;\n    }\n    default: {\n      Serial.println("Hello World");\n    }\n  }',
    );
  });

  it('gives an empty case a break', () => {
    expect(sketchOf([b('controls_switch_custom')])).toContain('case 0: {\n      break;\n    }');
  });
});

describe('loops', () => {
  it('counts a for loop in the direction of its step', () => {
    const code = sketchOf(
      [{ type: 'controls_for', fields: { VAR: { id: 'v' } }, inputs: { FROM: { block: num(10) }, TO: { block: num(1) }, BY: { block: num(-1) } } }],
      { variables: [{ name: 'i', id: 'v' }] },
    );
    expect(code).toContain('for (int i = 10; (-1) >= 0 ? i <= 1 : i >= 1; i += (-1)) {\n  }');
  });

  it('nests repeat loops on the same variable', () => {
    const code = sketchOf([b('controls_repeat_ext', {}, { TIMES: num(3), DO: b('controls_repeat_ext', {}, { TIMES: num(2) }) })]);
    expect(code).toContain('for (int i = 0; i < 3; i++) {\n    for (int i = 0; i < 2; i++) {\n    }\n  }');
  });

  it('writes while, until and do-while loops', () => {
    const code = sketchOf([
      chain(
        b('controls_whileUntil', { MODE: 'UNTIL' }, { BOOL: b('logic_boolean') }),
        b('controls_do_while_custom', {}, { DO: b('controls_flow_statements', { FLOW: 'BREAK' }) }),
        b('controls_goto_custom'),
      ),
    ]);
    expect(code).toContain('while (!(true)) {\n  }\n  do {\n    break;\n  } while (false);\n  goto label1;');
  });
});

describe('functions', () => {
  it('names parameters uniquely', () => {
    expect(parameterNames(familyGenerator(), ['x', 'x', ''])).toEqual(['x', 'x_2', 'arg3']);
    expect(parameterNames(familyGenerator(), ['a b', 'a_b', '温度'])).toEqual(['a_b', 'a_b_2', 'zarnv_u_6e29_5ea6']);
  });

  it('defines functions after other definitions and calls them with their arguments', () => {
    const code = sketchOf(
      stacked(
        { type: 'procedures_defnoreturn', fields: { NAME: 'blink' }, extraState: { params: [{ name: 'x', id: 'p1' }, { name: 'y', id: 'p2' }] } },
        { type: 'procedures_callnoreturn', extraState: { name: 'blink', params: ['x', 'y'] }, inputs: { ARG0: { block: num(5) } } },
      ),
    );
    expect(code).toBe('void blink(int x, int y) {\n}\n\nvoid setup() {\n}\n\nvoid loop() {\n  blink(5, 0);\n}');
  });

  it('coerces returned values to the declared type', () => {
    const code = sketchOf(
      stacked(
        defreturn('label', 'String', b('procedures_return_value_custom', {}, { VALUE: txt('hi') }), txt('')),
        defreturn('flag', 'bool', undefined, num(3)),
        b('procedures_return_value_custom', {}, { VALUE: txt('raw') }),
      ),
    );
    expect(code).toContain('String label() {\n  return String("hi");\n  return String("");\n}');
    expect(code).toContain('bool flag() {\n  return ((3) ? true : false);\n}');
    expect(code).toContain('void loop() {\n  return "raw";\n}');
  });

  it('returns with a typed return block inside a void function as written', () => {
    const code = sketchOf([
      { type: 'procedures_defnoreturn', fields: { NAME: 'f' }, inputs: { STACK: { block: chain(b('procedures_return_value_custom', {}, { VALUE: num(1) }), b('procedures_return_typed_custom', { TYPE: 'char' }, { VALUE: num(65) })) } } },
    ]);
    expect(code).toContain('void f() {\n  return;\n  return ((char)(65));\n}');
  });

  it('lets the library if-return follow the enclosing function', () => {
    const code = sketchOf([
      defreturn('g', 'long', { type: 'procedures_ifreturn', inputs: { CONDITION: { block: b('logic_boolean') }, VALUE: { block: num(7) } } }),
    ]);
    expect(code).toContain('long g() {\n  if (true) {\n    return ((long)(7));\n  }\n  return ((long)(0));\n}');
  });
});
