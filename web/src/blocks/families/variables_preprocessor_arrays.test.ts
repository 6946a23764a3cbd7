import { describe, expect, it } from 'vitest';

import { b, chain, num, sketchOf, stacked, txt } from './family_test_support';

const ref = (name: string): object => b('var_ref_custom', { NAME: name });

describe('variables and preprocessor lines', () => {
  it.each([
    [{ TYPE: 'String' }, num(0), 'String variable = "";'],
    [{ TYPE: 'char' }, num(0), "char variable = '\\0';"],
    [{ TYPE: 'float' }, undefined, 'float variable = 0.0;'],
    [{ TYPE: 'int', QUAL: 'STATIC_VOLATILE', NAME: '3 sensor value!' }, num(5), 'static volatile int _3_sensor_value_ = 5;'],
    [{ NAME: '温度' }, undefined, 'int zarnv_u_6e29_5ea6 = 0;'],
  ])('declares %j', (fields, value, declaration) => {
    const code = sketchOf([b('var_declare_custom', fields, value ? { VALUE: value } : {})]);
    expect(code.startsWith(`${declaration}\n`)).toBe(true);
  });

  it('emits local declarations in place', () => {
    const code = sketchOf([chain(b('var_declare_custom', { SCOPE: 'LOCAL', NAME: 'id' }), b('variables_declare', { variables_type: 'local_variate' }))]);
    expect(code).toContain('void loop() {\n  int variable = 0;\n  int item = 0;\n}');
  });

  it('writes macros, includes and comments', () => {
    const code = sketchOf(
      stacked(
        b('controls_global_defs_custom', {}, {
          DO: chain(
            b('macro_define_custom', { NAME: 'LED PIN', VALUE: ' 13 ' }),
            b('macro_define_custom', { NAME: 'DEBUG', VALUE: '' }),
            b('code_include_custom', { STYLE: 'QUOTE', HEADER: '<Wire.h>' }),
            b('code_include_custom', { HEADER: '"my.h"\n' }),
            b('code_include_custom', { HEADER: '  ' }),
            b('code_comment_custom', { TEXT: 'two\n\nlines' }),
          ),
        }),
      ),
    );
    expect(code).toBe(
      '#include <my.h>\n#include "Wire.h"\n\n#define DEBUG\n#define LED_PIN 13\n\n// two lines\n\nvoid setup() {\n}\n\nvoid loop() {\n}',
    );
  });

  it('assigns, allocates and frees through the named variable', () => {
    const code = sketchOf([
      chain(
        b('var_dynamic_alloc_custom', { TYPE: 'float' }, { COUNT: num(4) }),
        b('var_set_custom', {}, { NAME: ref('buffer'), VALUE: num(1) }),
        b('var_dynamic_free_custom', {}, { NAME: ref('buffer') }),
      ),
    ]);
    expect(code).toContain('#include <stdlib.h>');
    expect(code).toContain('float* buffer = (float*)malloc(sizeof(float) * (4));');
    expect(code).toContain('buffer = 1;\n  if (buffer != NULL) {\n    free(buffer);\n    buffer = NULL;\n  }');
  });
});

describe('one-dimensional arrays', () => {
  it('declares fallback storage for list operations and lets a global declaration replace it', () => {
    const fallback = sketchOf([b('array_push_1d_custom', {}, { VALUE: num(10) })]);
    expect(fallback).toContain('int arr1[16] = {0};\nint arr1_len = 0;');
    expect(fallback).toContain('zarn_array_push(arr1, arr1_len, 10);');

    const declared = sketchOf(
      stacked(
        b('controls_loop_custom', {}, { DO: b('array_push_1d_custom', {}, { VALUE: num(10) }) }),
        b('controls_global_defs_custom', {}, { DO: b('array_declare_1d_empty_custom', { TYPE: 'long' }, { LEN: num(4) }) }),
      ),
    );
    expect(declared).toContain('long arr1[4];');
    expect(declared).not.toContain('arr1[16]');
  });

  it('keeps the capacity at least the number of initial values', () => {
    const code = (len: object): string =>
      sketchOf([b('array_declare_1d_custom', { TYPE: 'String' }, { LEN: len, VALUE0: txt('a'), VALUE1: num(0), VALUE2: ref('name') })]);
    expect(code(num(2))).toContain('String arr1[3] = { "a", "", String(name) };');
    expect(code(ref('size'))).toContain('String arr1[size] = {');
  });

  it('reports the capacity as the length', () => {
    expect(sketchOf([b('serial_print', {}, { MSG: b('array_length_1d_custom') })])).toContain(
      'Serial.println((sizeof(arr1) / sizeof(arr1[0])));',
    );
  });

  it('copies into a fallback destination and clears only the length', () => {
    const code = sketchOf([chain(b('array_copy_1d_custom'), b('array_clear_1d_custom', { LEN_VAR: 'n' }), b('array_rotate_1d_custom', { DIR: 'RIGHT' }, { STEP: num(-1) }))]);
    expect(code).toContain('int copyList[16] = {0};');
    expect(code).toContain('copyList_len = zarn_array_copy(copyList, arr1, arr1_len);');
    expect(code).toContain('n = 0;');
    expect(code).toContain('zarn_array_rotate(arr1, arr1_len, -1, true);');
    expect(code.match(/template <typename T, size_t N> void zarn_array_rotate/g)).toHaveLength(1);
  });
});

describe('two- and more-dimensional arrays', () => {
  it('declares initialised rows from row literals', () => {
    const code = sketchOf([
      {
        ...b('array_declare_2d_init_custom', { TYPE: 'bool' }, { ROWS: num(1), COLS: num(1), ROW0: { ...b('array_row_literal_custom', {}, { VALUE0: num(1), VALUE1: num(0) }), extraState: '<mutation items="2"></mutation>' } }),
        extraState: '<mutation rows="2"></mutation>',
      },
    ]);
    expect(code).toContain('bool arr2[2][2] = { { ((1) != 0), ((0) != 0) }, { false, false } };');
  });

  it('copies a row literal value by value and fills other values across the row', () => {
    const code = sketchOf([
      chain(
        { ...b('array_push_row_2d_custom', {}, { VALUE: b('array_row_literal_custom', {}, { VALUE0: num(4), VALUE1: num(5) }) }), id: 'p' },
        b('array_insert_row_2d_custom', {}, { ROW_IDX: num(1), VALUE: num(7) }),
        b('serial_print', {}, { MSG: b('array_find_2d_custom', {}, { VALUE: num(7) }) }),
      ),
    ]);
    expect(code).toContain('int arr2[8][8] = {0};\nint arr2_rows = 0;');
    expect(code).toContain('int zarn_row_p = arr2_rows;');
    expect(code).toContain('if (0 < zarn_cols_p) arr2[zarn_row_p][0] = 4;');
    expect(code).toContain('if (1 < zarn_cols_p) arr2[zarn_row_p][1] = 5;');
    expect(code).toContain('zarn_array2d_insert_row_fill(arr2, arr2_rows, 1, 7);');
    expect(code).toContain('Serial.println(zarn_array2d_find_linear(arr2, arr2_rows, 7));');
  });

  it('declares 3-D and N-D arrays with sane extents', () => {
    const code = sketchOf([
      chain(
        b('array_declare_3d_custom', { SCOPE: 'LOCAL', D2: 3, D3: 1 }),
        { ...b('array_declare_nd_custom', { TYPE: 'byte', DIMVAL0: 3, DIMVAL1: 4, DIMVAL2: 5 }), extraState: '<mutation dims="3"></mutation>' },
        { ...b('array_set_nd_custom', {}, { IDX1: num(2), VALUE: num(9) }), extraState: '<mutation indices="3"></mutation>' },
      ),
    ]);
    expect(code).toContain('byte arrN[3][4][5] = {0};');
    expect(code).toContain('int arr3[2][3][1] = {0};');
    expect(code).toContain('arrN[0][2][0] = 9;');
  });
});
