// Generators of the variable, preprocessor and array blocks, with the array
// templates that give fixed-size C arrays list-like operations.
import type { Block } from 'blockly/core';

import {
  array_element_literal,
  declaration_initial_value,
  default_literal,
  qualifier_prefix,
} from '../../core/codegen/types';
import type { ArduinoGenerator } from '../generator';
import { fieldOr, lines, register, valueOr } from './family_support';
import { escape_regexp } from '../../core/text/regexp';

/**
 * Array templates by tag; they take arrays by reference so the extent is
 * known. Each template head shares the line of its signature: the Arduino
 * prototype generator copes with templates only in that form.
 */
export const arraySupport: Record<string, string> = {
  aux_array_crud_helpers: `template <typename T, size_t N, typename V> bool zarn_array_push(T (&arr)[N], int& len, const V& value) {
if (len < 0) len = 0;
if (len >= (int)N) return false;
arr[len] = value;
len++;
return true;
}
template <typename T, size_t N, typename V> bool zarn_array_insert(T (&arr)[N], int& len, int index, const V& value) {
if (len < 0) len = 0;
if (len >= (int)N) return false;
if (index < 0) index = 0;
if (index > len) index = len;
for (int i = len; i > index; i--) arr[i] = arr[i - 1];
arr[index] = value;
len++;
return true;
}
template <typename T, size_t N> bool zarn_array_remove(T (&arr)[N], int& len, int index) {
if (len <= 0) {
len = 0;
return false;
}
if (len > (int)N) len = (int)N;
if (index < 0 || index >= len) return false;
for (int i = index; i < len - 1; i++) arr[i] = arr[i + 1];
len--;
return true;
}
template <typename T, size_t N, typename V> int zarn_array_find(const T (&arr)[N], int len, const V& value) {
if (len < 0) len = 0;
if (len > (int)N) len = (int)N;
for (int i = 0; i < len; i++) {
if (arr[i] == value) return i;
}
return -1;
}`,
  aux_array_algo_helpers: `template <typename T> void zarn_array_quick_sort_impl(T* arr, int left, int right, bool desc) {
if (left >= right) return;
T pivot = arr[left + (right - left) / 2];
int i = left;
int j = right;
while (i <= j) {
if (desc) {
while (arr[i] > pivot) i++;
while (arr[j] < pivot) j--;
} else {
while (arr[i] < pivot) i++;
while (arr[j] > pivot) j--;
}
if (i <= j) {
T swapped = arr[i];
arr[i] = arr[j];
arr[j] = swapped;
i++;
j--;
}
}
if (left < j) zarn_array_quick_sort_impl(arr, left, j, desc);
if (i < right) zarn_array_quick_sort_impl(arr, i, right, desc);
}
template <typename T, size_t N> void zarn_array_sort(T (&arr)[N], int len, bool desc) {
if (len > (int)N) len = (int)N;
if (len <= 1) return;
zarn_array_quick_sort_impl(arr, 0, len - 1, desc);
}
template <typename T, size_t N> void zarn_array_reverse(T (&arr)[N], int len) {
if (len < 0) len = 0;
if (len > (int)N) len = (int)N;
for (int i = 0, j = len - 1; i < j; i++, j--) {
T swapped = arr[i];
arr[i] = arr[j];
arr[j] = swapped;
}
}
template <typename T, size_t N, typename V> void zarn_array_fill(T (&arr)[N], int len, const V& value) {
if (len < 0) len = 0;
if (len > (int)N) len = (int)N;
for (int i = 0; i < len; i++) arr[i] = value;
}
template <typename T, size_t D, typename U, size_t S> int zarn_array_copy(T (&dst)[D], const U (&src)[S], int srcLen) {
if (srcLen < 0) srcLen = 0;
if (srcLen > (int)S) srcLen = (int)S;
int count = srcLen < (int)D ? srcLen : (int)D;
for (int i = 0; i < count; i++) dst[i] = src[i];
return count;
}
template <typename T, size_t N> void zarn_array_rotate(T (&arr)[N], int len, int step, bool right) {
if (len < 0) len = 0;
if (len > (int)N) len = (int)N;
if (len <= 1) return;
int k = step % len;
if (k < 0) k += len;
for (int r = 0; r < k; r++) {
if (right) {
T last = arr[len - 1];
for (int i = len - 1; i > 0; i--) arr[i] = arr[i - 1];
arr[0] = last;
} else {
T first = arr[0];
for (int i = 0; i < len - 1; i++) arr[i] = arr[i + 1];
arr[len - 1] = first;
}
}
}`,
  aux_array2d_crud_helpers: `template <typename T, size_t R, size_t C, typename V> bool zarn_array2d_push_row_fill(T (&arr)[R][C], int& rows, const V& value) {
if (rows < 0) rows = 0;
if (rows >= (int)R) return false;
for (size_t c = 0; c < C; c++) arr[rows][c] = value;
rows++;
return true;
}
template <typename T, size_t R, size_t C, typename V> bool zarn_array2d_insert_row_fill(T (&arr)[R][C], int& rows, int rowIndex, const V& value) {
if (rows < 0) rows = 0;
if (rows >= (int)R) return false;
if (rowIndex < 0) rowIndex = 0;
if (rowIndex > rows) rowIndex = rows;
for (int r = rows; r > rowIndex; r--) {
for (size_t c = 0; c < C; c++) arr[r][c] = arr[r - 1][c];
}
for (size_t c = 0; c < C; c++) arr[rowIndex][c] = value;
rows++;
return true;
}
template <typename T, size_t R, size_t C> bool zarn_array2d_remove_row(T (&arr)[R][C], int& rows, int rowIndex) {
if (rows <= 0) {
rows = 0;
return false;
}
if (rows > (int)R) rows = (int)R;
if (rowIndex < 0 || rowIndex >= rows) return false;
for (int r = rowIndex; r < rows - 1; r++) {
for (size_t c = 0; c < C; c++) arr[r][c] = arr[r + 1][c];
}
rows--;
return true;
}
template <typename T, size_t R, size_t C, typename V> bool zarn_array2d_contains(const T (&arr)[R][C], int rows, const V& value) {
if (rows < 0) rows = 0;
if (rows > (int)R) rows = (int)R;
for (int r = 0; r < rows; r++) {
for (size_t c = 0; c < C; c++) {
if (arr[r][c] == value) return true;
}
}
return false;
}
template <typename T, size_t R, size_t C, typename V> int zarn_array2d_find_linear(const T (&arr)[R][C], int rows, const V& value) {
if (rows < 0) rows = 0;
if (rows > (int)R) rows = (int)R;
for (int r = 0; r < rows; r++) {
for (size_t c = 0; c < C; c++) {
if (arr[r][c] == value) return r * (int)C + (int)c;
}
}
return -1;
}`,
  // decltype(arr[0][0]) names a reference type, which cannot be value-initialised;
  // the row code resets elements through this instead.
  aux_array_value_init: `template <typename T> void zarn_array_value_init(T& slot) {
slot = T();
}`,
};

function support(gen: ArduinoGenerator, tag: string): void {
  gen.addDeclaration(tag, arraySupport[tag]);
}

function anyDefinition(gen: ArduinoGenerator, pattern: RegExp): boolean {
  return Object.values(gen.definitions_).some((code) => pattern.test(String(code)));
}

function wholeWord(name: string): RegExp {
  return new RegExp(`(^|[^A-Za-z0-9_])${escape_regexp(name)}(?![A-Za-z0-9_])`);
}

/** Declares a 1-D array and its length variable unless some definition already does. */
function backing1d(gen: ArduinoGenerator, array: string, length: string | null): void {
  if (!anyDefinition(gen, new RegExp(`(^|[^A-Za-z0-9_])${escape_regexp(array)}\\s*\\[`))) {
    gen.addDeclaration(`arr1d_${array}`, `int ${array}[16] = {0};`);
  }
  if (length !== null) backingLength(gen, length);
}

function backingLength(gen: ArduinoGenerator, length: string): void {
  if (!anyDefinition(gen, wholeWord(length))) gen.addDeclaration(`arr1d_len_${length}`, `int ${length} = 0;`);
}

/** Declares a 2-D array and its row count unless some definition already does. */
function backing2d(gen: ArduinoGenerator, array: string, rows: string): void {
  if (!anyDefinition(gen, new RegExp(`(^|[^A-Za-z0-9_])${escape_regexp(array)}\\s*\\[[^\\]]*\\]\\s*\\[`))) {
    gen.addDeclaration(`arr2d_${array}`, `int ${array}[8][8] = {0};`);
  }
  if (!anyDefinition(gen, wholeWord(rows))) gen.addDeclaration(`arr2d_rows_${rows}`, `int ${rows} = 0;`);
}

/** Global scope goes to the definitions under `tag`; local scope is emitted in place. */
function declare(gen: ArduinoGenerator, block: Block, tag: string, declaration: string): string {
  if (fieldOr(block, 'SCOPE', 'GLOBAL') === 'LOCAL') return lines(declaration);
  gen.addDeclaration(tag, declaration);
  return '';
}

function nameField(gen: ArduinoGenerator, block: Block, field: string, fallback: string): string {
  return gen.toVariableName(fieldOr(block, field, fallback));
}

/** A dimension field as an integer of at least 1; 2 when not numeric. */
function dimension(block: Block, field: string): string {
  const value = Number.parseInt(fieldOr(block, field, ''), 10);
  return String(Number.isNaN(value) ? 2 : Math.max(1, value));
}

/** The plain integer a size expression holds, after one pair of enclosing parentheses. */
function plainInteger(text: string): number | null {
  const inner = /^\(.*\)$/.test(text) ? text.slice(1, -1).trim() : text;
  return /^[0-9]+$/.test(inner) ? Number.parseInt(inner, 10) : null;
}

function itemCount(block: Block, prefix: string): number {
  let count = 0;
  while (block.getInput(`${prefix}${count}`)) ++count;
  return count;
}

function elements(gen: ArduinoGenerator, block: Block, type: string): string {
  const n = itemCount(block, 'VALUE');
  if (n === 0) return `{ ${default_literal(type)} }`;
  const items: string[] = [];
  for (let i = 0; i < n; ++i) {
    const code = block.getInput(`VALUE${i}`) ? gen.valueToCode(block, `VALUE${i}`, gen.ORDER_ATOMIC).trim() : '';
    items.push(array_element_literal(type, code === '' ? default_literal(type) : code));
  }
  return `{ ${items.join(', ')} }`;
}

function declare1dInit(gen: ArduinoGenerator, block: Block): string {
  const name = nameField(gen, block, 'NAME', 'arr1');
  const type = fieldOr(block, 'TYPE', 'int');
  const n = itemCount(block, 'VALUE');
  let len = valueOr(gen, block, 'LEN', '').trim() || String(Math.max(1, n));
  const given = plainInteger(len);
  if (given !== null) len = String(Math.max(1, given, n));
  return declare(gen, block, `arr1d_${name}`, `${type} ${name}[${len}] = ${elements(gen, block, type)};`);
}

function declare2dInit(gen: ArduinoGenerator, block: Block): string {
  const name = nameField(gen, block, 'NAME', 'arr2');
  const type = fieldOr(block, 'TYPE', 'int');
  const n = itemCount(block, 'ROW');
  let rows = valueOr(gen, block, 'ROWS', '').trim() || String(Math.max(1, n));
  let cols = valueOr(gen, block, 'COLS', '').trim() || '3';
  let p = 0;
  for (let i = 0; i < n; ++i) {
    const row = block.getInputTargetBlock(`ROW${i}`);
    if (row && row.type === 'array_row_literal_custom') p = Math.max(p, 1, itemCount(row, 'VALUE'));
  }
  const givenRows = plainInteger(rows);
  if (givenRows !== null) rows = String(Math.max(1, givenRows, n));
  const givenCols = plainInteger(cols);
  if (givenCols !== null) cols = String(Math.max(1, givenCols, p));
  const literal = array_element_literal(type, default_literal(type));
  const width = plainInteger(cols) ?? Math.max(1, p);
  const filler = `{ ${Array.from({ length: width }, () => literal).join(', ')} }`;
  const rowCodes: string[] = [];
  for (let i = 0; i < n; ++i) {
    const code = block.getInput(`ROW${i}`) ? gen.valueToCode(block, `ROW${i}`, gen.ORDER_ATOMIC).trim() : '';
    rowCodes.push(code === '' ? filler : code);
  }
  const initialiser = n === 0 ? `{ { ${literal} } }` : `{ ${rowCodes.join(', ')} }`;
  return declare(gen, block, `arr2d_${name}`, `${type} ${name}[${rows}][${cols}] = ${initialiser};`);
}

function rowLiteral(gen: ArduinoGenerator, block: Block): string {
  const parent = block.getParent();
  const type = parent && parent.type === 'array_declare_2d_init_custom' ? fieldOr(parent, 'TYPE', 'int') : 'int';
  return elements(gen, block, type);
}

/** Push or insert of a row given as a row literal: copy the listed values, drop extra ones. */
function rowFromLiteral(
  gen: ArduinoGenerator,
  block: Block,
  literal: Block,
  array: string,
  rows: string,
  insertAt: string | null,
): string {
  support(gen, 'aux_array_value_init');
  const k = gen.toIdentifier(block.id ? block.id : `${array}${insertAt === null ? '_push_row' : '_insert_row'}`);
  const capacity = `zarn_max_rows_${k}`;
  const columns = `zarn_cols_${k}`;
  const row = `zarn_row_${k}`;
  const index = `zarn_idx_${k}`;
  const target = insertAt === null ? rows : index;
  const assignments: string[] = [];
  for (let j = 0, n = itemCount(literal, 'VALUE'); j < n; ++j) {
    const value = valueOr(gen, literal, `VALUE${j}`, '0');
    assignments.push(`if (${j} < ${columns}) ${array}[${row}][${j}] = ${value};`);
  }
  const shift =
    insertAt === null
      ? []
      : [
          `if (${index} < 0) ${index} = 0;`,
          `if (${index} > ${rows}) ${index} = ${rows};`,
          `for (int r = ${rows}; r > ${index}; r--) {`,
          `for (int c = 0; c < ${columns}; c++) ${array}[r][c] = ${array}[r - 1][c];`,
          '}',
        ];
  return lines(
    '{',
    `int ${capacity} = (int)(sizeof(${array}) / sizeof(${array}[0]));`,
    `int ${columns} = (int)(sizeof(${array}[0]) / sizeof(${array}[0][0]));`,
    insertAt === null ? '' : `int ${index} = ${insertAt};`,
    `if (${rows} < 0) ${rows} = 0;`,
    `if (${rows} < ${capacity}) {`,
    ...shift,
    `int ${row} = ${target};`,
    `for (int c = 0; c < ${columns}; c++) zarn_array_value_init(${array}[${row}][c]);`,
    ...assignments,
    `${rows}++;`,
    '}',
    '}',
  );
}

function registerVariables(gen: ArduinoGenerator): void {
  const atomic = gen.ORDER_ATOMIC;

  register(gen, ['macro_define_custom'], (block) => {
    const name = gen.toIdentifier(fieldOr(block, 'NAME', 'LED_PIN').trim() || 'LED_PIN');
    const value = fieldOr(block, 'VALUE', '').trim();
    gen.addMacro(`macro_${name}`, value === '' ? `#define ${name}` : `#define ${name} ${value}`);
    return '';
  });
  register(gen, ['code_include_custom'], (block) => {
    const header = fieldOr(block, 'HEADER', 'Wire.h')
      .trim()
      .replace(/^["<]+/, '')
      .replace(/[">]+$/, '')
      .replace(/[\r\n]+/g, '');
    if (header === '') return '';
    const line = fieldOr(block, 'STYLE', 'ANGLE') === 'QUOTE' ? `#include "${header}"` : `#include <${header}>`;
    gen.addInclude(`user_inc_${gen.toIdentifier(header)}`, line);
    return '';
  });
  register(gen, ['code_comment_custom'], (block) => {
    const text = fieldOr(block, 'TEXT', '').replace(/[\r\n]+/g, ' ').trim();
    return lines(text === '' ? '//' : `// ${text}`);
  });

  const declaration = (block: Block, nameFieldName: string, fallback: string, qualifier: string): string => {
    const name = gen.toVariableName(gen.readNameField(block, nameFieldName, fallback));
    const type = fieldOr(block, 'TYPE', 'int');
    const value = declaration_initial_value(type, valueOr(gen, block, 'VALUE', '').trim());
    return `${qualifier}${type} ${name} = ${value === '' ? default_literal(type) : value};`;
  };
  register(gen, ['var_declare_custom'], (block) => {
    const code = declaration(block, 'NAME', 'variable', qualifier_prefix(fieldOr(block, 'QUAL', 'NONE')));
    const name = gen.toVariableName(gen.readNameField(block, 'NAME', 'variable'));
    return declare(gen, block, `var_global_${name}`, code);
  });
  register(gen, ['variables_declare'], (block) => {
    const code = declaration(block, 'VAR', 'item', '');
    const name = gen.toVariableName(gen.readNameField(block, 'VAR', 'item'));
    if (!fieldOr(block, 'variables_type', 'global_variate').toLowerCase().includes('global')) return lines(code);
    gen.addDeclaration(`var_global_${name}`, code);
    return '';
  });
  register(gen, ['var_set_custom'], (block) =>
    lines(`${gen.readNameInput(block, 'NAME', 'NAME', 'variable')} = ${valueOr(gen, block, 'VALUE', '0')};`),
  );
  register(gen, ['var_ref_custom'], (block) => [gen.toVariableName(gen.readNameField(block, 'NAME', 'variable')), atomic]);
  register(gen, ['var_cast_custom'], (block) => [
    `((${fieldOr(block, 'TYPE', 'int')})(${valueOr(gen, block, 'VALUE', '0')}))`,
    atomic,
  ]);
  register(gen, ['var_dynamic_alloc_custom'], (block) => {
    gen.addInclude('stdlib', '#include <stdlib.h>');
    const name = gen.toVariableName(gen.readNameField(block, 'NAME', 'buffer'));
    const type = fieldOr(block, 'TYPE', 'int');
    const count = valueOr(gen, block, 'COUNT', '1');
    const code = `${type}* ${name} = (${type}*)malloc(sizeof(${type}) * (${count}));`;
    return declare(gen, block, `var_global_dyn_${name}`, code);
  });
  register(gen, ['var_dynamic_free_custom'], (block) => {
    gen.addInclude('stdlib', '#include <stdlib.h>');
    const target = gen.readNameInput(block, 'NAME', 'NAME', 'buffer');
    return lines(`if (${target} != NULL) {`, `free(${target});`, `${target} = NULL;`, '}');
  });

  const libraryVariable = (block: Block): string => {
    const name = gen.toVariableName(block.getField('VAR')?.getText() || 'item');
    gen.autoDeclare(name);
    return name;
  };
  register(gen, ['variables_get'], (block) => [libraryVariable(block), atomic]);
  register(gen, ['variables_set'], (block) => lines(`${libraryVariable(block)} = ${valueOr(gen, block, 'VALUE', '0')};`));
}

function registerArrays1d(gen: ArduinoGenerator): void {
  const atomic = gen.ORDER_ATOMIC;
  const array = (block: Block, field = 'NAME'): string =>
    nameField(gen, block, field, field === 'DST_NAME' ? 'copyList' : 'arr1');
  const length = (block: Block, field = 'LEN_VAR', fallback = 'arr1_len'): string => nameField(gen, block, field, fallback);
  const v = (block: Block, name: string): string => valueOr(gen, block, name, '0');
  const crud = (block: Block): { a: string; len: string } => {
    const a = array(block);
    const len = length(block);
    backing1d(gen, a, len);
    support(gen, 'aux_array_crud_helpers');
    return { a, len };
  };
  const algo = (block: Block): { a: string; len: string } => {
    const a = array(block);
    const len = length(block);
    backing1d(gen, a, len);
    support(gen, 'aux_array_algo_helpers');
    return { a, len };
  };

  register(gen, ['array_declare_1d_custom'], (block) => declare1dInit(gen, block));
  register(gen, ['array_declare_1d_empty_custom'], (block) => {
    const name = array(block);
    const len = valueOr(gen, block, 'LEN', '1').trim() || '1';
    return declare(gen, block, `arr1d_${name}`, `${fieldOr(block, 'TYPE', 'int')} ${name}[${len}];`);
  });
  register(gen, ['array_length_1d_custom'], (block) => {
    const a = array(block);
    return [`(sizeof(${a}) / sizeof(${a}[0]))`, atomic];
  });
  register(gen, ['array_get_1d_custom'], (block) => [`${array(block)}[${v(block, 'IDX')}]`, atomic]);
  register(gen, ['array_set_1d_custom'], (block) => lines(`${array(block)}[${v(block, 'IDX')}] = ${v(block, 'VALUE')};`));
  register(gen, ['array_push_1d_custom'], (block) => {
    const { a, len } = crud(block);
    return lines(`zarn_array_push(${a}, ${len}, ${v(block, 'VALUE')});`);
  });
  register(gen, ['array_insert_1d_custom'], (block) => {
    const { a, len } = crud(block);
    return lines(`zarn_array_insert(${a}, ${len}, ${v(block, 'IDX')}, ${v(block, 'VALUE')});`);
  });
  register(gen, ['array_remove_1d_custom'], (block) => {
    const { a, len } = crud(block);
    return lines(`zarn_array_remove(${a}, ${len}, ${v(block, 'IDX')});`);
  });
  register(gen, ['array_clear_1d_custom'], (block) => {
    const len = length(block);
    backingLength(gen, len);
    return lines(`${len} = 0;`);
  });
  register(gen, ['array_find_1d_custom'], (block) => {
    const { a, len } = crud(block);
    return [`zarn_array_find(${a}, ${len}, ${v(block, 'VALUE')})`, atomic];
  });
  register(gen, ['array_contains_1d_custom'], (block) => {
    const { a, len } = crud(block);
    return [`(zarn_array_find(${a}, ${len}, ${v(block, 'VALUE')}) >= 0)`, atomic];
  });
  register(gen, ['array_sort_1d_custom'], (block) => {
    const { a, len } = algo(block);
    return lines(`zarn_array_sort(${a}, ${len}, ${fieldOr(block, 'ORDER', 'ASC') === 'DESC' ? 'true' : 'false'});`);
  });
  register(gen, ['array_reverse_1d_custom'], (block) => {
    const { a, len } = algo(block);
    return lines(`zarn_array_reverse(${a}, ${len});`);
  });
  register(gen, ['array_fill_1d_custom'], (block) => {
    const { a, len } = algo(block);
    return lines(`zarn_array_fill(${a}, ${len}, ${v(block, 'VALUE')});`);
  });
  register(gen, ['array_copy_1d_custom'], (block) => {
    const src = array(block, 'SRC_NAME');
    const dst = array(block, 'DST_NAME');
    const srcLen = length(block, 'SRC_LEN_VAR', 'arr1_len');
    const dstLen = length(block, 'DST_LEN_VAR', 'copyList_len');
    backing1d(gen, src, srcLen);
    backing1d(gen, dst, dstLen);
    support(gen, 'aux_array_algo_helpers');
    return lines(`${dstLen} = zarn_array_copy(${dst}, ${src}, ${srcLen});`);
  });
  register(gen, ['array_rotate_1d_custom'], (block) => {
    const { a, len } = algo(block);
    const right = fieldOr(block, 'DIR', 'LEFT') === 'RIGHT' ? 'true' : 'false';
    return lines(`zarn_array_rotate(${a}, ${len}, ${valueOr(gen, block, 'STEP', '1')}, ${right});`);
  });
}

function registerArraysNd(gen: ArduinoGenerator): void {
  const atomic = gen.ORDER_ATOMIC;
  const v = (block: Block, name: string): string => valueOr(gen, block, name, '0');
  const name = (block: Block, fallback: string): string => nameField(gen, block, 'NAME', fallback);
  const rowsVar = (block: Block): string => nameField(gen, block, 'ROWS_VAR', 'arr2_rows');
  const crud2d = (block: Block): { a: string; rows: string } => {
    const a = name(block, 'arr2');
    const rows = rowsVar(block);
    backing2d(gen, a, rows);
    return { a, rows };
  };

  register(gen, ['array_declare_2d_custom'], (block) => {
    const a = name(block, 'arr2');
    const type = fieldOr(block, 'TYPE', 'int');
    return declare(gen, block, `arr2d_${a}`, `${type} ${a}[${dimension(block, 'ROWS')}][${dimension(block, 'COLS')}] = {0};`);
  });
  register(gen, ['array_row_literal_custom'], (block) => [rowLiteral(gen, block), atomic]);
  register(gen, ['array_declare_2d_init_custom'], (block) => declare2dInit(gen, block));
  register(gen, ['array_get_2d_custom'], (block) => [`${name(block, 'arr2')}[${v(block, 'I')}][${v(block, 'J')}]`, atomic]);
  register(gen, ['array_set_2d_custom'], (block) =>
    lines(`${name(block, 'arr2')}[${v(block, 'I')}][${v(block, 'J')}] = ${v(block, 'VALUE')};`),
  );
  const rowOperation = (block: Block, insert: boolean): string => {
    const { a, rows } = crud2d(block);
    const literal = block.getInputTargetBlock('VALUE');
    const at = insert ? v(block, 'ROW_IDX') : null;
    if (literal && literal.type === 'array_row_literal_custom') return rowFromLiteral(gen, block, literal, a, rows, at);
    support(gen, 'aux_array2d_crud_helpers');
    return insert
      ? lines(`zarn_array2d_insert_row_fill(${a}, ${rows}, ${at}, ${v(block, 'VALUE')});`)
      : lines(`zarn_array2d_push_row_fill(${a}, ${rows}, ${v(block, 'VALUE')});`);
  };
  register(gen, ['array_push_row_2d_custom'], (block) => rowOperation(block, false));
  register(gen, ['array_insert_row_2d_custom'], (block) => rowOperation(block, true));
  register(gen, ['array_remove_row_2d_custom'], (block) => {
    const { a, rows } = crud2d(block);
    support(gen, 'aux_array2d_crud_helpers');
    return lines(`zarn_array2d_remove_row(${a}, ${rows}, ${v(block, 'ROW_IDX')});`);
  });
  register(gen, ['array_contains_2d_custom'], (block) => {
    const { a, rows } = crud2d(block);
    support(gen, 'aux_array2d_crud_helpers');
    return [`zarn_array2d_contains(${a}, ${rows}, ${v(block, 'VALUE')})`, atomic];
  });
  register(gen, ['array_find_2d_custom'], (block) => {
    const { a, rows } = crud2d(block);
    support(gen, 'aux_array2d_crud_helpers');
    return [`zarn_array2d_find_linear(${a}, ${rows}, ${v(block, 'VALUE')})`, atomic];
  });

  register(gen, ['array_declare_3d_custom'], (block) => {
    const a = name(block, 'arr3');
    const dims = ['D1', 'D2', 'D3'].map((field) => `[${dimension(block, field)}]`).join('');
    return declare(gen, block, `arr3d_${a}`, `${fieldOr(block, 'TYPE', 'int')} ${a}${dims} = {0};`);
  });
  const index3d = (block: Block): string => `${name(block, 'arr3')}[${v(block, 'I')}][${v(block, 'J')}][${v(block, 'K')}]`;
  register(gen, ['array_get_3d_custom'], (block) => [index3d(block), atomic]);
  register(gen, ['array_set_3d_custom'], (block) => lines(`${index3d(block)} = ${v(block, 'VALUE')};`));

  register(gen, ['array_declare_nd_custom'], (block) => {
    const a = name(block, 'arrN');
    const count = Math.max(2, countDimensionFields(block));
    const dims = Array.from({ length: count }, (_, i) => `[${dimension(block, `DIMVAL${i}`)}]`).join('');
    return declare(gen, block, `arrnd_${a}`, `${fieldOr(block, 'TYPE', 'int')} ${a}${dims} = {0};`);
  });
  const indexNd = (block: Block): string => {
    const count = Math.max(2, itemCount(block, 'IDX'));
    return name(block, 'arrN') + Array.from({ length: count }, (_, i) => `[${v(block, `IDX${i}`)}]`).join('');
  };
  register(gen, ['array_get_nd_custom'], (block) => [indexNd(block), atomic]);
  register(gen, ['array_set_nd_custom'], (block) => lines(`${indexNd(block)} = ${v(block, 'VALUE')};`));
}

/** The number of DIMVAL fields (they sit on dummy rows, not inputs of their own name). */
function countDimensionFields(block: Block): number {
  let count = 0;
  while (block.getField(`DIMVAL${count}`)) ++count;
  return count;
}

/** Registers the generators of the variable, preprocessor and array blocks. */
export function registerVariablesPreprocessorArraysGenerators(gen: ArduinoGenerator): void {
  registerVariables(gen);
  registerArrays1d(gen);
  registerArraysNd(gen);
}
