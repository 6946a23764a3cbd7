// Definitions of the program structure, logic, loop and function blocks.

import { k_colours, k_global_defs_colour, k_procedure_style, k_setup_colour } from '../colours';
import type { BlockSpec } from '../define';
import { custom, dropdown, row, statement, text, value } from '../define';
import { k_flow_action, k_return_type } from '../dropdowns';

const logic = k_colours.logic;
const loops = k_colours.loops;

const setupSpec = (type: string): BlockSpec => ({
  type,
  shape: 'top',
  colour: k_setup_colour,
  parts: ['初始化', row, statement('DO')],
  tooltip: '在 setup() 中执行一次',
});

const loopSpec = (type: string): BlockSpec => ({
  type,
  shape: 'top',
  colour: loops,
  parts: ['loop 循环', row, statement('DO')],
  tooltip: '作为 loop() 主体的显式积木',
});

export const k_structure_logic_blocks: BlockSpec[] = [
  {
    type: 'controls_global_defs_custom',
    shape: 'top',
    colour: k_global_defs_colour,
    parts: ['全局定义', row, statement('DO')],
    tooltip: '在 setup() 和 loop() 之前生效的全局定义（变量、数组、#define 宏、外设声明等）',
  },
  setupSpec('controls_setup_custom'),
  loopSpec('controls_loop_custom'),
  {
    type: 'logic_compare',
    shape: 'value',
    output: 'Boolean',
    inline: true,
    colour: logic,
    parts: [
      value('A'),
      dropdown('OP', [
        ['==', 'EQ'],
        ['!=', 'NEQ'],
        ['<', 'LT'],
        ['<=', 'LTE'],
        ['>', 'GT'],
        ['>=', 'GTE'],
      ]),
      value('B'),
    ],
    tooltip: '比较两个值',
  },
  {
    type: 'logic_operation',
    shape: 'value',
    output: 'Boolean',
    inline: true,
    colour: logic,
    parts: [
      value('A', 'Boolean'),
      dropdown('OP', [
        ['与', 'AND'],
        ['或', 'OR'],
      ]),
      value('B', 'Boolean'),
    ],
    tooltip: '布尔与/或运算',
  },
  { type: 'logic_negate', shape: 'value', output: 'Boolean', colour: logic, parts: ['非', value('BOOL', 'Boolean')], tooltip: '布尔取反' },
  {
    type: 'logic_ternary',
    shape: 'value',
    colour: logic,
    parts: ['如果', value('IF', 'Boolean'), '则', value('THEN'), '否则', value('ELSE')],
    tooltip: '条件为真时取“则”，否则取“否则”',
  },
  {
    type: 'logic_ternary_stmt_custom',
    shape: 'statement',
    inline: true,
    colour: logic,
    parts: ['条件', value('IF', 'Boolean'), '?', value('THEN'), ':', value('ELSE')],
    tooltip: '可上下连接的三则语句块，形式：条件 ? 值1 : 值2',
  },
  {
    type: 'controls_switch_custom',
    shape: 'statement',
    colour: logic,
    parts: ['按照', value('COND')],
    mutator: 'zarn_switch_mutator',
    tooltip: '根据值选择执行分支',
  },
  {
    type: 'controls_do_while_custom',
    shape: 'statement',
    colour: loops,
    parts: ['执行', statement('DO'), '当条件为真', value('COND', 'Boolean')],
    tooltip: '先执行再判断条件的循环',
  },
  {
    type: 'controls_flow_action_custom',
    shape: 'statement',
    colour: loops,
    parts: ['控制流', dropdown('ACTION', k_flow_action)],
    tooltip: 'break / continue / return',
  },
  { type: 'controls_label_custom', shape: 'statement', colour: loops, parts: ['标签', text('LABEL', 'label1')], tooltip: '定义 goto 跳转标签' },
  { type: 'controls_goto_custom', shape: 'statement', colour: loops, parts: ['goto', text('LABEL', 'label1')], tooltip: '跳转到指定标签' },
  { type: 'controls_switch_container', shape: 'sub_container', colour: logic, parts: ['添加分支', row, statement('STACK')] },
  { type: 'controls_switch_case_item', shape: 'sub_item', colour: logic, parts: ['如果是'] },
  { type: 'controls_switch_default_item', shape: 'sub_item', colour: logic, parts: ['其他情况'] },
  {
    type: 'procedures_callnoreturn_picker',
    shape: 'statement',
    style: k_procedure_style,
    parts: ['调用函数', custom('NAME', 'field_zarn_function_picker', { returns: false })],
    tooltip: '从下拉列表选择并调用无返回值函数',
  },
  {
    type: 'procedures_callreturn_picker',
    shape: 'value',
    output: 'Number',
    style: k_procedure_style,
    parts: ['调用函数', custom('NAME', 'field_zarn_function_picker', { returns: true })],
    extensions: ['zarn_return_type_output_check'],
    tooltip: '从下拉列表选择有返回值函数并取得结果',
  },
  { type: 'procedures_return_void_custom', shape: 'statement', style: k_procedure_style, parts: ['返回'], tooltip: '立即结束当前函数，不返回数值。' },
  {
    type: 'procedures_return_value_custom',
    shape: 'statement',
    style: k_procedure_style,
    parts: ['返回', value('VALUE')],
    tooltip: '立即结束当前函数，并返回一个值。',
  },
  {
    type: 'procedures_return_typed_custom',
    shape: 'statement',
    style: k_procedure_style,
    parts: ['返回', dropdown('TYPE', k_return_type), value('VALUE')],
    tooltip: '按指定类型返回值。',
  },
  {
    type: 'procedures_ifreturn_value_custom',
    shape: 'statement',
    inline: true,
    style: k_procedure_style,
    parts: ['如果', value('COND', 'Boolean'), '返回', value('VALUE')],
    tooltip: '条件成立时返回一个值。',
  },
  {
    type: 'procedures_ifreturn_void_custom',
    shape: 'statement',
    inline: true,
    style: k_procedure_style,
    parts: ['如果', value('COND', 'Boolean'), '返回', row],
    tooltip: '条件成立时直接结束函数。',
  },
];

/** Legacy program blocks: the same definitions under older names. */
export const k_legacy_structure_blocks: BlockSpec[] = [setupSpec('arduino_setup'), setupSpec('base_setup'), loopSpec('arduino_loop'), loopSpec('base_loop')];
