// The toolbox: categories in order, the blocks each offers with their
// default fields and shadow inputs, and its XML and JSON forms.

import * as Blockly from 'blockly/core';

import { block_availability, esp32_chip_is } from '../../core/boards/availability';
import { translateBlockText } from '../language/block_language';
import { k_colours, k_extensions_colour, k_pin_hue, k_wifi_hue } from './colours';
import { board_platform, type BoardText } from '../../core/board_text/board_text';

export type Language = 'zh-CN' | 'en-US';

export interface ToolboxShadow {
  type: string;
  fields?: Record<string, string | number>;
  inputs?: Record<string, ToolboxShadow>;
}

export interface ToolboxBlock {
  kind: 'block';
  type: string;
  fields?: Record<string, string | number>;
  inputs?: Record<string, ToolboxShadow>;
}

export type ToolboxEntry = ToolboxBlock | { kind: 'label'; text: string } | { kind: 'sep'; gap: number };

export interface ToolboxCategory {
  id: string;
  caption: Record<Language, string>;
  colour: string | number;
  /** Fixed entries, or the name of a category whose contents are computed when it opens. */
  contents: ToolboxEntry[] | { custom: string };
  expanded?: boolean;
  /** Toolbox XML contributed by block packages (extensions category only). */
  xml?: string;
}

const pin = (): ToolboxShadow => ({ type: 'board_pin_selector' });
const level = (): ToolboxShadow => ({ type: 'io_level' });
const num = (n: number): ToolboxShadow => ({ type: 'math_number', fields: { NUM: n } });
const txt = (t: string): ToolboxShadow => ({ type: 'text', fields: { TEXT: t } });
const bool = (): ToolboxShadow => ({ type: 'logic_boolean', fields: { BOOL: 'TRUE' } });
const varRef = (name: string): ToolboxShadow => ({ type: 'var_ref_custom', fields: { NAME: name } });
const baud = (): ToolboxShadow => ({ type: 'serial_baudrate_selector', fields: { BAUD: '115200' } });

function block(type: string, inputs?: Record<string, ToolboxShadow>, fields?: Record<string, string | number>): ToolboxBlock {
  const entry: ToolboxBlock = { kind: 'block', type };
  if (fields) entry.fields = fields;
  if (inputs) entry.inputs = inputs;
  return entry;
}
const label = (text: string): ToolboxEntry => ({ kind: 'label', text });
const gap = (size: number): ToolboxEntry => ({ kind: 'sep', gap: size });

const k_pins_contents: ToolboxEntry[] = [
  block('io_level'),
  block('set_pin_mode', { PIN: pin() }),
  block('write_digital', { PIN: pin(), LEVEL: level() }),
  block('io_analog_write', { PIN: pin(), VALUE: num(0) }),
  block('io_shift_out', { DATA_PIN: pin(), CLOCK_PIN: pin(), VALUE: num(0) }),
  block('io_digital_read', { PIN: pin() }),
  block('io_analog_read', { PIN: pin() }),
  block('io_pulse_in', { PIN: pin(), STATE: level() }),
  block('io_pulse_in_timeout', { PIN: pin(), STATE: level(), TIMEOUT: num(1000000) }),
  block('io_pulse_in_long', { PIN: pin(), STATE: level(), TIMEOUT: num(1000000) }),
  block('io_shift_in', { DATA_PIN: pin(), CLOCK_PIN: pin() }),
  block('io_multi_button_event', { PIN: pin(), LEVEL: level() }),
  block('io_hardware_interrupt_event', { PIN: pin() }),
  block('io_hardware_interrupt_detach', { PIN: pin() }),
  block('io_software_interrupt_event', { PIN: pin() }),
  block('io_software_interrupt_cancel', { PIN: pin() }),
];

const k_time_contents: ToolboxEntry[] = [
  block('control_delay', { TIME: num(1000) }, { UNIT: 'MS' }),
  block('control_system_runtime'),
  block('io_micros_now'),
  block('control_simple_timer_interval', { INTERVAL: num(1000) }, { SLOT: '1' }),
  block('control_mstimer2_every', { INTERVAL: num(500) }),
  block('control_mstimer2_start'),
  block('control_mstimer2_stop'),
];

const k_logic_contents: ToolboxEntry[] = [
  block('controls_if'),
  block('controls_switch_custom', { COND: num(0) }),
  block('logic_compare'),
  block('logic_operation'),
  block('logic_negate'),
  block('logic_boolean'),
  block('logic_ternary'),
  block('logic_ternary_stmt_custom', { IF: bool(), THEN: num(1), ELSE: num(0) }),
  block('io_interrupts_disable'),
  block('io_interrupts_enable'),
];

const k_loops_contents: ToolboxEntry[] = [
  block('controls_global_defs_custom'),
  block('controls_setup_custom'),
  block('controls_loop_custom'),
  block('controls_repeat_ext', { TIMES: num(10) }),
  block('controls_whileUntil', { BOOL: bool() }),
  block('controls_do_while_custom', { COND: bool() }),
  block('controls_for', { FROM: num(1), TO: num(10), BY: num(1) }),
  block('controls_label_custom'),
  block('controls_goto_custom'),
  block('controls_flow_action_custom'),
];

/** The blocks of the computed functions category, in order. */
export const k_function_category_types = [
  'procedures_defnoreturn',
  'procedures_defreturn',
  'procedures_callnoreturn_picker',
  'procedures_callreturn_picker',
  'procedures_return_void_custom',
  'procedures_return_value_custom',
  'procedures_ifreturn_void_custom',
  'procedures_ifreturn_value_custom',
];

/** The functions category's contents when it opens: its blocks whose types are registered. */
export function functionCategoryContents(): ToolboxBlock[] {
  return k_function_category_types.filter((type) => type in Blockly.Blocks).map((type) => block(type));
}

const k_serial_contents: ToolboxEntry[] = [
  block('serial_setup', { BAUD: baud() }),
  block('serial_print', { MSG: txt('Hello World') }),
  block('serial_print_number', { NUM: num(0) }),
  block('serial_write_raw', { DATA: num(65) }),
  block('serial_available'),
  block('serial_read_byte'),
  block('serial_read_string'),
  block('serial_read_string_until'),
  block('serial_read_if_available'),
  block('serial_flush_input'),
  block('serial_setup_with_pins', { BAUD: baud(), RX: num(0), TX: num(1) }),
];

const k_text_contents: ToolboxEntry[] = [
  block('text_char_literal_custom', undefined, { CHAR: 'M' }),
  block('text', undefined, { TEXT: 'dovrel' }),
  block('value_to_text_custom', { VALUE: num(123) }),
  block('text_concat_custom', { A: txt('sunny'), B: txt('day') }),
  block('text_to_type_custom', { TEXT: txt('256') }, { TYPE: 'int' }),
  block('text_starts_ends_custom', { TEXT: txt('blockcraft'), PATTERN: txt('block') }, { MODE: 'STARTS' }),
  block('text_ascii_from_number_custom', { NUM: num(77) }),
  block('text_ascii_to_number_custom', { CHAR: { type: 'text_char_literal_custom', fields: { CHAR: 'M' } } }),
  block('text_substring_custom', { TEXT: txt('CodingRocks'), START: num(1), END: num(5) }),
  block('text_case_convert_custom', { TEXT: txt('mixCase') }, { MODE: 'UPPER' }),
  block('text_trim_custom', { TEXT: txt('  sample  ') }, { MODE: 'BOTH' }),
  block('text_count_occurrence_custom', { NEEDLE: txt('go'), HAYSTACK: txt('go go stop go') }),
  block('text_replace_all_custom', { TEXT: txt('blue fish blue sky'), FROM: txt('blue'), TO: txt('green') }),
  block('text_reverse_custom', { TEXT: txt('planet') }),
];

const declared = (name: string) => ({ SCOPE: 'GLOBAL', NAME: name, TYPE: 'int' });
const arr1 = { NAME: 'arr1', LEN_VAR: 'arr1_len' };
const arr2 = { NAME: 'arr2', ROWS_VAR: 'arr2_rows' };
const index4 = (): Record<string, ToolboxShadow> => ({ IDX0: num(0), IDX1: num(0), IDX2: num(0), IDX3: num(0) });

const k_arrays_contents: ToolboxEntry[] = [
  label('一维数组'),
  block('array_declare_1d_empty_custom', { LEN: num(3) }, declared('arr1')),
  block('array_declare_1d_custom', { LEN: num(3), VALUE0: num(1), VALUE1: num(2), VALUE2: num(3) }, declared('arr1')),
  block('array_set_1d_custom', { IDX: num(0), VALUE: num(99) }, { NAME: 'arr1' }),
  block('array_get_1d_custom', { IDX: num(0) }, { NAME: 'arr1' }),
  block('array_length_1d_custom', undefined, { NAME: 'arr1' }),
  gap(10),
  label('增删改查'),
  block('array_push_1d_custom', { VALUE: num(10) }, arr1),
  block('array_insert_1d_custom', { IDX: num(1), VALUE: num(88) }, arr1),
  block('array_remove_1d_custom', { IDX: num(1) }, arr1),
  block('array_clear_1d_custom', undefined, arr1),
  block('array_find_1d_custom', { VALUE: num(2) }, arr1),
  block('array_contains_1d_custom', { VALUE: num(2) }, arr1),
  gap(10),
  label('数组操作'),
  block('array_sort_1d_custom', undefined, { ...arr1, ORDER: 'ASC' }),
  block('array_reverse_1d_custom', undefined, arr1),
  block('array_fill_1d_custom', { VALUE: num(0) }, arr1),
  block('array_copy_1d_custom', undefined, { SRC_NAME: 'arr1', DST_NAME: 'copyList', SRC_LEN_VAR: 'arr1_len', DST_LEN_VAR: 'copyList_len' }),
  block('array_rotate_1d_custom', { STEP: num(1) }, { ...arr1, DIR: 'LEFT' }),
  gap(14),
  label('二维数组'),
  block('array_declare_2d_custom', undefined, { ...declared('arr2'), ROWS: 2, COLS: 3 }),
  block('array_declare_2d_init_custom', { ROWS: num(2), COLS: num(3) }, declared('arr2')),
  block('array_set_2d_custom', { I: num(0), J: num(1), VALUE: num(7) }, { NAME: 'arr2' }),
  block('array_get_2d_custom', { I: num(0), J: num(1) }, { NAME: 'arr2' }),
  gap(10),
  label('二维增删改查'),
  block('array_row_literal_custom'),
  block('array_push_row_2d_custom', { VALUE: { type: 'array_row_literal_custom' } }, arr2),
  block('array_insert_row_2d_custom', { ROW_IDX: num(1), VALUE: { type: 'array_row_literal_custom' } }, arr2),
  block('array_remove_row_2d_custom', { ROW_IDX: num(0) }, arr2),
  block('array_contains_2d_custom', { VALUE: num(7) }, arr2),
  block('array_find_2d_custom', { VALUE: num(7) }, arr2),
  gap(14),
  label('三维与多维'),
  block('array_declare_3d_custom', undefined, { ...declared('arr3'), D1: 2, D2: 2, D3: 2 }),
  block('array_get_3d_custom', { I: num(0), J: num(1), K: num(1) }, { NAME: 'arr3' }),
  block('array_set_3d_custom', { I: num(0), J: num(1), K: num(1), VALUE: num(5) }, { NAME: 'arr3' }),
  gap(12),
  block('array_declare_nd_custom', undefined, declared('arrN')),
  block('array_get_nd_custom', index4(), { NAME: 'arrN' }),
  block('array_set_nd_custom', { ...index4(), VALUE: num(1) }, { NAME: 'arrN' }),
];

const k_variables_contents: ToolboxEntry[] = [
  block('var_declare_custom', undefined, { SCOPE: 'GLOBAL', QUAL: 'NONE', NAME: 'variable', TYPE: 'int' }),
  block('macro_define_custom', undefined, { NAME: 'LED_PIN', VALUE: '13' }),
  block('code_include_custom', undefined, { STYLE: 'ANGLE', HEADER: 'Wire.h' }),
  block('code_comment_custom', undefined, { TEXT: 'note' }),
  block('var_set_custom', { NAME: varRef('variable'), VALUE: num(0) }),
  block('var_ref_custom', undefined, { NAME: 'variable' }),
  block('var_cast_custom', { VALUE: num(0) }, { TYPE: 'int8_t' }),
  gap(12),
  block('var_dynamic_alloc_custom', { COUNT: num(8) }, { SCOPE: 'GLOBAL', NAME: 'buffer', TYPE: 'int' }),
  block('var_dynamic_free_custom', { NAME: varRef('buffer') }),
];

const k_math_contents: ToolboxEntry[] = [
  block('math_number', undefined, { NUM: 0 }),
  block('math_constant', undefined, { CONSTANT: 'PI' }),
  block('math_arithmetic', { A: num(1), B: num(2) }, { OP: 'ADD' }),
  block('math_compound_assign_custom', { VAR: varRef('item'), VALUE: num(1) }),
  block('math_incdec_custom', { VAR: varRef('item') }),
  block('math_modulo', { DIVIDEND: num(10), DIVISOR: num(3) }),
  gap(12),
  block('math_constrain', { VALUE: num(300), LOW: num(0), HIGH: num(255) }),
  block('math_map_custom', { VALUE: num(512), FROM_LOW: num(0), FROM_HIGH: num(1023), TO_LOW: num(0), TO_HIGH: num(255) }),
  block('math_random_int', { FROM: num(0), TO: num(100) }),
  block('math_random_float'),
  gap(12),
  block('math_round', { NUM: num(3.14) }, { OP: 'ROUND' }),
  block('math_round_to_custom', { PLACES: num(2), NUM: num(123.456) }),
  block('math_minmax_custom', { A: num(5), B: num(9) }, { OP: 'MIN' }),
  block('math_single', { NUM: num(9) }, { OP: 'ROOT' }),
  block('math_trig', { NUM: num(30) }, { OP: 'SIN' }),
  block('math_atan2', { X: num(1), Y: num(1) }),
  block('math_number_property', { NUMBER_TO_CHECK: num(0) }, { PROPERTY: 'EVEN' }),
  block('math_base_parse_custom'),
  gap(12),
  block('math_bitwise_op_custom', { A: num(8), B: num(2) }, { OP: 'SHL' }),
  block('math_bitwise_not_custom', { NUM: num(5) }),
  block('math_highlow_byte_custom', { NUM: num(1234) }, { PART: 'HIGH' }),
  block('math_combine_word_custom', { HIGH: num(4), LOW: num(210) }),
  block('math_bit_read_custom', { NUM: num(13), BIT: num(0) }),
  block('math_bit_set_custom', { NUM: num(13), BIT: num(0) }),
  block('math_bit_clear_custom', { NUM: num(13), BIT: num(0) }),
  block('math_bit_write_custom', { NUM: num(13), BIT: num(0), VALUE: num(1) }),
];

function networkContents(board: BoardText): ToolboxEntry[] {
  const contents: ToolboxEntry[] = [
    block('wifi_connect'),
    block('wifi_wait_until_ready'),
    block('serial_print', { MSG: { type: 'wifi_local_ip' } }),
    block('serial_print', { MSG: { type: 'wifi_get_rssi' } }),
    block('serial_print', { MSG: { type: 'wifi_get_channel' } }),
  ];
  if (esp32_chip_is(board, 'esp32c5', 'esp32c6')) contents.push(block('wifi_set_protocol'));
  return contents;
}

/** Whether a board gets the network category: an ESP8266, or an ESP32 whose chip has a radio for Wi-Fi. */
export function offersNetwork(board: BoardText | null): boolean {
  if (board === null) return false;
  if (board_platform(board).toLowerCase() === 'esp8266:esp8266') return true;
  return board.architecture.toLowerCase() === 'esp32' && !esp32_chip_is(board, 'esp32h2', 'esp32p4');
}

function category(id: string, zh: string, en: string, colour: string | number, contents: ToolboxCategory['contents']): ToolboxCategory {
  return { id, caption: { 'zh-CN': zh, 'en-US': en }, colour, contents };
}

// Row classes of the categories, for styling by category.
const k_category_classes: Record<string, string> = {
  pins: 'category-pins',
  time: 'category-timing',
  logic: 'category-control',
  loops: 'category-loop',
  functions: 'category-function',
  serial: 'category-serial',
  text: 'category-text',
  arrays: 'category-array',
  variables: 'category-variables',
  math: 'category-math',
  network: 'category-network',
};

/** The categories for a board, in toolbox order; `extensionsXml` is the block packages' toolbox content. */
export function toolboxCategories(board: BoardText | null, extensionsXml = ''): ToolboxCategory[] {
  const categories = [
    category('pins', '引脚', 'Pins', k_pin_hue, k_pins_contents),
    category('time', '时间', 'Time', k_colours.time, k_time_contents),
    category('logic', '逻辑', 'Logic', k_colours.logic, k_logic_contents),
    category('loops', '循环', 'Loops', k_colours.loops, k_loops_contents),
    category('functions', '函数', 'Functions', k_colours.functions, { custom: 'ZARN_FUNCTIONS' }),
    category('serial', '串口', 'Serial', k_colours.serial, k_serial_contents),
    category('text', '文本', 'Text', k_colours.text, k_text_contents),
    category('arrays', '数组', 'Arrays', k_colours.arrays, k_arrays_contents),
    category('variables', '变量', 'Variables', k_colours.variables, k_variables_contents),
    category('math', '运算', 'Math', k_colours.math, k_math_contents),
  ];
  if (board !== null && offersNetwork(board)) categories.push(category('network', '网络', 'Network', k_wifi_hue, networkContents(board)));
  if (extensionsXml.trim() !== '') {
    categories.push({ ...category('extensions', '扩展库', 'Extensions', k_extensions_colour, []), expanded: false, xml: extensionsXml });
  }
  return categories;
}

/** The serialised block state of a toolbox block: what dropping it into a workspace creates. */
export function toolboxBlockState(entry: ToolboxBlock | ToolboxShadow): Record<string, unknown> {
  const state: Record<string, unknown> = { type: entry.type };
  if (entry.fields) state.fields = { ...entry.fields };
  if (entry.inputs) {
    state.inputs = Object.fromEntries(Object.entries(entry.inputs).map(([name, shadow]) => [name, { shadow: toolboxBlockState(shadow) }]));
  }
  return state;
}

function escapeXml(text: string): string {
  return text.replace(/&/g, '&amp;').replace(/</g, '&lt;').replace(/>/g, '&gt;').replace(/"/g, '&quot;');
}

function blockXml(entry: ToolboxBlock | ToolboxShadow, tag: 'block' | 'shadow'): string {
  const fields = Object.entries(entry.fields ?? {}).map(([name, v]) => `<field name="${escapeXml(name)}">${escapeXml(String(v))}</field>`);
  const inputs = Object.entries(entry.inputs ?? {}).map(([name, shadow]) => `<value name="${escapeXml(name)}">${blockXml(shadow, 'shadow')}</value>`);
  return `<${tag} type="${escapeXml(entry.type)}">${fields.join('')}${inputs.join('')}</${tag}>`;
}

function entryXml(entry: ToolboxEntry, language: Language): string {
  if (entry.kind === 'label') return `<label text="${escapeXml(translateBlockText(entry.text, language))}"></label>`;
  if (entry.kind === 'sep') return `<sep gap="${entry.gap}"></sep>`;
  return blockXml(entry, 'block');
}

// A block or shadow of a type the board or core cannot build is left out, with what it holds.
function availableEntry<T extends ToolboxBlock | ToolboxShadow>(entry: T, board: BoardText | null, coreVersion: string): T | null {
  if (!block_availability(entry.type, board, coreVersion).compatible) return null;
  if (!entry.inputs) return entry;
  const inputs = Object.entries(entry.inputs).flatMap(([name, shadow]) => {
    const kept = availableEntry(shadow, board, coreVersion);
    return kept ? [[name, kept] as const] : [];
  });
  return { ...entry, inputs: Object.fromEntries(inputs) };
}

/** The categories of a board with the blocks its core cannot build removed. */
export function availableCategories(board: BoardText | null, coreVersion = '', extensionsXml = ''): ToolboxCategory[] {
  return toolboxCategories(board, extensionsXml).map((c) => {
    if (!Array.isArray(c.contents)) return c;
    const contents = c.contents.flatMap((entry): ToolboxEntry[] => {
      if (entry.kind !== 'block') return [entry];
      const kept = availableEntry(entry, board, coreVersion);
      return kept ? [kept] : [];
    });
    return { ...c, contents };
  });
}

/** The toolbox of a board as XML, without the blocks its core (at that version, when known) cannot build. */
export function toolboxXml(board: BoardText | null, language: Language = 'zh-CN', extensionsXml = '', coreVersion = ''): string {
  const categories = availableCategories(board, coreVersion, extensionsXml).map((c) => {
    const head = `name="${escapeXml(c.caption[language])}" colour="${escapeXml(String(c.colour))}" data-category-id="${c.id}"`;
    if ('custom' in c.contents) return `<category ${head} custom="${c.contents.custom}"></category>`;
    if (c.xml !== undefined) return `<category ${head} expanded="false">${c.xml}</category>`;
    const classes = k_category_classes[c.id] ? ` css-row="blocklyToolboxCategory ${k_category_classes[c.id]}"` : '';
    return `<category ${head}${classes}>${c.contents.map((entry) => entryXml(entry, language)).join('')}</category>`;
  });
  return `<xml xmlns="https://developers.google.com/blockly/xml" id="toolbox">${categories.join('')}</xml>`;
}

/** The toolbox in the library's JSON form (block packages' XML stays in the XML form only). */
export function toolboxJson(board: BoardText | null, language: Language = 'zh-CN'): Record<string, unknown> {
  const contents = toolboxCategories(board).map((c) => {
    const head = { kind: 'category', name: c.caption[language], colour: String(c.colour), toolboxitemid: c.id };
    if ('custom' in c.contents) return { ...head, custom: c.contents.custom };
    const items = c.contents.map((entry) => {
      if (entry.kind === 'label') return { kind: 'label', text: translateBlockText(entry.text, language) };
      if (entry.kind === 'sep') return { kind: 'sep', gap: String(entry.gap) };
      return { kind: 'block', ...toolboxBlockState(entry) };
    });
    return { ...head, contents: items };
  });
  return { kind: 'categoryToolbox', contents };
}
