// Definitions of the variable, preprocessor and array blocks.

import { k_colours, k_comment_colour, k_include_colour } from '../colours';
import type { BlockSpec, Part } from '../define';
import { BOOLEAN_OR_NUMBER, NUMBER, custom, dropdown, number, row, statement, text, value } from '../define';
import { k_data_type, k_qualifier, k_rotate_direction, k_scope, k_sort_order } from '../dropdowns';

const variables = k_colours.variables;

function arrayBlock(spec: Omit<BlockSpec, 'colour' | 'inline'> & { inline?: boolean }): BlockSpec {
  return { colour: k_colours.arrays, inline: true, ...spec };
}

const n = (name: string) => value(name, NUMBER);
const declaration = (head: string, name: string): Part[] => [head, dropdown('SCOPE', k_scope), text('NAME', name), '类型', dropdown('TYPE', k_data_type)];
const lenVar = (): Part[] => ['长度变量', text('LEN_VAR', 'arr1_len'), row];
const rowsVar = (): Part[] => ['行数变量', text('ROWS_VAR', 'arr2_rows'), row];
const dimension = (name: string) => number(name, 2, 1, 128, 1);

function subBlocks(container: string, containerLabel: string, item: string, itemLabel: string): BlockSpec[] {
  return [
    arrayBlock({ type: container, shape: 'sub_container', parts: [containerLabel, row, statement('STACK')] }),
    arrayBlock({ type: item, shape: 'sub_item', parts: [itemLabel] }),
  ];
}

export const k_variables_arrays_blocks: BlockSpec[] = [
  {
    type: 'macro_define_custom',
    shape: 'statement',
    inline: true,
    colour: variables,
    parts: ['#define', text('NAME', 'LED_PIN'), text('VALUE', '13'), row],
    tooltip: '定义预处理宏（#define 名称 值），通常放在“全局定义”积木内',
  },
  {
    type: 'code_include_custom',
    shape: 'statement',
    inline: true,
    colour: k_include_colour,
    parts: [
      '#include',
      dropdown('STYLE', [
        ['<...>', 'ANGLE'],
        ['"..."', 'QUOTE'],
      ]),
      text('HEADER', 'Wire.h'),
      row,
    ],
    tooltip: '引入头文件（#include <Wire.h> 或 #include "my_header.h"），通常放在“全局定义”积木内',
  },
  {
    type: 'code_comment_custom',
    shape: 'statement',
    inline: true,
    colour: k_comment_colour,
    parts: ['// 注释', text('TEXT', '在此填写说明'), row],
    tooltip: '在生成的代码中插入一行注释（// ...），不影响程序运行',
  },
  {
    type: 'var_declare_custom',
    shape: 'statement',
    inline: true,
    colour: variables,
    parts: ['声明', dropdown('SCOPE', k_scope), dropdown('QUAL', k_qualifier), text('NAME', 'variable'), '为', dropdown('TYPE', k_data_type), '并赋值', value('VALUE')],
    extensions: ['zarn_declaration_name'],
    tooltip: '声明变量，支持局部/全局、static/const/volatile 修饰',
  },
  {
    type: 'var_set_custom',
    shape: 'statement',
    inline: true,
    colour: variables,
    parts: ['赋值', value('NAME'), '为', value('VALUE')],
    tooltip: '给变量赋值',
  },
  {
    type: 'var_ref_custom',
    shape: 'value',
    colour: variables,
    parts: [custom('NAME', 'field_zarn_variable_name', { value: 'variable' })],
    tooltip: '变量引用，可插入到表达式输入口',
  },
  {
    type: 'var_cast_custom',
    shape: 'value',
    inline: true,
    colour: variables,
    parts: ['将', value('VALUE'), '强制转换为', dropdown('TYPE', k_data_type)],
    tooltip: '类型强制转换',
  },
  {
    type: 'var_dynamic_alloc_custom',
    shape: 'statement',
    inline: true,
    colour: variables,
    parts: ['动态申请', dropdown('SCOPE', k_scope), text('NAME', 'buffer'), '为', dropdown('TYPE', k_data_type), '数组', '数量', n('COUNT')],
    extensions: ['zarn_declaration_name'],
    tooltip: '使用 malloc 申请动态内存',
  },
  {
    type: 'var_dynamic_free_custom',
    shape: 'statement',
    inline: false,
    colour: variables,
    parts: ['释放动态内存', value('NAME')],
    tooltip: '释放 malloc 申请的内存',
  },
  ...subBlocks('array_values_container', '初值项', 'array_values_item', '值'),
  ...subBlocks('array_rows_container', '行项', 'array_rows_item', '新增一行'),
  ...subBlocks('array_dims_container', '维度', 'array_dims_item', '新增一维'),
  ...subBlocks('array_indices_container', '下标', 'array_indices_item', '新增一维下标'),
  arrayBlock({
    type: 'array_declare_1d_custom',
    shape: 'statement',
    parts: [...declaration('创建一维数组并赋值', 'arr1'), row, '长度', n('LEN')],
    mutator: 'zarn_array_1d_values_mutator',
    extensions: ['zarn_array_shadows'],
    tooltip: '创建一维数组并赋值，可用齿轮增减初值项',
  }),
  arrayBlock({
    type: 'array_declare_1d_empty_custom',
    shape: 'statement',
    parts: [...declaration('创建一维数组', 'arr1'), row, '长度', n('LEN')],
    tooltip: '只声明一维数组（不初始化具体值）',
  }),
  arrayBlock({ type: 'array_length_1d_custom', shape: 'value', output: NUMBER, parts: ['获取数组长度', text('NAME', 'arr1'), row], tooltip: '获取一维数组长度' }),
  arrayBlock({ type: 'array_get_1d_custom', shape: 'value', parts: ['读取数组', text('NAME', 'arr1'), row, '下标', n('IDX')], tooltip: '读取一维数组元素' }),
  arrayBlock({
    type: 'array_set_1d_custom',
    shape: 'statement',
    parts: ['写入数组', text('NAME', 'arr1'), row, '下标', n('IDX'), '值', value('VALUE')],
    tooltip: '写入一维数组元素',
  }),
  arrayBlock({
    type: 'array_push_1d_custom',
    shape: 'statement',
    parts: ['数组', text('NAME', 'arr1'), '末尾添加', row, '值', value('VALUE'), ...lenVar()],
    tooltip: '向一维数组末尾添加元素（长度变量会自动 +1，超出容量时不添加）',
  }),
  arrayBlock({
    type: 'array_insert_1d_custom',
    shape: 'statement',
    parts: ['数组', text('NAME', 'arr1'), '在下标', row, n('IDX'), '插入值', value('VALUE'), ...lenVar()],
    tooltip: '在指定下标插入元素，后续元素右移（长度变量会自动 +1）',
  }),
  arrayBlock({
    type: 'array_remove_1d_custom',
    shape: 'statement',
    parts: ['数组', text('NAME', 'arr1'), '删除下标', row, n('IDX'), ...lenVar()],
    tooltip: '删除指定下标元素，后续元素左移（长度变量会自动 -1）',
  }),
  arrayBlock({
    type: 'array_clear_1d_custom',
    shape: 'statement',
    parts: ['清空数组', text('NAME', 'arr1'), ...lenVar()],
    tooltip: '将数组逻辑长度清零（不改变底层容量）',
  }),
  arrayBlock({
    type: 'array_find_1d_custom',
    shape: 'value',
    output: NUMBER,
    parts: ['在数组', text('NAME', 'arr1'), '中查找', row, '值', value('VALUE'), ...lenVar()],
    tooltip: '返回值所在下标，找不到返回 -1',
  }),
  arrayBlock({
    type: 'array_contains_1d_custom',
    shape: 'value',
    output: BOOLEAN_OR_NUMBER,
    parts: ['数组', text('NAME', 'arr1'), '包含', row, '值', value('VALUE'), ...lenVar()],
    tooltip: '判断数组中是否包含该值',
  }),
  arrayBlock({
    type: 'array_sort_1d_custom',
    shape: 'statement',
    parts: ['数组', text('NAME', 'arr1'), dropdown('ORDER', k_sort_order), '排序', row, ...lenVar()],
    tooltip: '按当前长度对一维数组排序',
  }),
  arrayBlock({
    type: 'array_reverse_1d_custom',
    shape: 'statement',
    parts: ['反转数组', text('NAME', 'arr1'), row, ...lenVar()],
    tooltip: '按当前长度反转一维数组',
  }),
  arrayBlock({
    type: 'array_fill_1d_custom',
    shape: 'statement',
    parts: ['数组', text('NAME', 'arr1'), '全部填充为', row, value('VALUE'), ...lenVar()],
    tooltip: '将数组逻辑长度范围内的元素全部设为同一值',
  }),
  arrayBlock({
    type: 'array_copy_1d_custom',
    shape: 'statement',
    parts: [
      '复制数组',
      text('SRC_NAME', 'arr1'),
      '到',
      text('DST_NAME', 'copyList'),
      row,
      '源长度',
      text('SRC_LEN_VAR', 'arr1_len'),
      '目标长度',
      text('DST_LEN_VAR', 'copyList_len'),
      row,
    ],
    tooltip: '复制源数组到目标数组，目标长度自动更新（受目标容量限制）',
  }),
  arrayBlock({
    type: 'array_rotate_1d_custom',
    shape: 'statement',
    parts: ['数组', text('NAME', 'arr1'), '循环', dropdown('DIR', k_rotate_direction), row, '步数', n('STEP'), ...lenVar()],
    tooltip: '按当前长度循环左移/右移指定步数',
  }),
  arrayBlock({
    type: 'array_declare_2d_custom',
    shape: 'statement',
    parts: [...declaration('创建二维数组', 'arr2'), '行', number('ROWS', 2, 1, 1024, 1), '列', number('COLS', 2, 1, 1024, 1), row],
    tooltip: '创建二维数组',
  }),
  arrayBlock({
    type: 'array_row_literal_custom',
    shape: 'value',
    parts: [],
    mutator: 'zarn_array_row_values_mutator',
    extensions: ['zarn_array_shadows'],
    tooltip: '二维数组的一行初值',
  }),
  arrayBlock({
    type: 'array_declare_2d_init_custom',
    shape: 'statement',
    inline: false,
    parts: [...declaration('创建二维数组并赋值', 'arr2'), row, '行', n('ROWS'), '列', n('COLS')],
    mutator: 'zarn_array_2d_rows_mutator',
    extensions: ['zarn_array_shadows'],
    tooltip: '创建二维数组并按行初始化（齿轮增减行项）',
  }),
  arrayBlock({
    type: 'array_get_2d_custom',
    shape: 'value',
    parts: ['读取二维数组', text('NAME', 'arr2'), row, '行', n('I'), '列', n('J')],
    tooltip: '读取二维数组元素',
  }),
  arrayBlock({
    type: 'array_set_2d_custom',
    shape: 'statement',
    parts: ['读取二维数组', text('NAME', 'arr2'), row, '行', n('I'), '列', n('J'), '值', value('VALUE')],
    tooltip: '写入二维数组元素',
  }),
  arrayBlock({
    type: 'array_push_row_2d_custom',
    shape: 'statement',
    parts: ['二维数组', text('NAME', 'arr2'), '末尾添加一行', row, '行值', value('VALUE'), ...rowsVar()],
    tooltip: '向二维数组末尾添加一行（可接入 {a,b,c} 行值；若接入单值则整行填充该值）',
  }),
  arrayBlock({
    type: 'array_insert_row_2d_custom',
    shape: 'statement',
    parts: ['二维数组', text('NAME', 'arr2'), '在行', row, '下标', n('ROW_IDX'), '插入行值', value('VALUE'), ...rowsVar()],
    tooltip: '在指定行插入一行（可接入 {a,b,c} 行值；若接入单值则整行填充该值）',
  }),
  arrayBlock({
    type: 'array_remove_row_2d_custom',
    shape: 'statement',
    parts: ['二维数组', text('NAME', 'arr2'), '删除行下标', row, n('ROW_IDX'), ...rowsVar()],
    tooltip: '删除指定行（后续行上移，行数变量自动 -1）',
  }),
  arrayBlock({
    type: 'array_contains_2d_custom',
    shape: 'value',
    output: BOOLEAN_OR_NUMBER,
    parts: ['二维数组', text('NAME', 'arr2'), '包含值', row, value('VALUE'), ...rowsVar()],
    tooltip: '判断二维数组是否包含指定值',
  }),
  arrayBlock({
    type: 'array_find_2d_custom',
    shape: 'value',
    output: NUMBER,
    parts: ['查找二维数组', text('NAME', 'arr2'), '值', row, value('VALUE'), '行数变量', text('ROWS_VAR', 'arr2_rows'), '返回线性下标', row],
    tooltip: '返回首个匹配元素的线性下标（row * 列数 + col），找不到返回 -1',
  }),
  arrayBlock({
    type: 'array_declare_3d_custom',
    shape: 'statement',
    parts: [...declaration('创建三维数组', 'arr3'), '维1', dimension('D1'), '维2', dimension('D2'), '维3', dimension('D3'), row],
    tooltip: '创建三维数组',
  }),
  arrayBlock({
    type: 'array_get_3d_custom',
    shape: 'value',
    parts: ['读取三维数组', text('NAME', 'arr3'), row, '维1', n('I'), '维2', n('J'), '维3', n('K')],
    tooltip: '读取三维数组元素',
  }),
  arrayBlock({
    type: 'array_set_3d_custom',
    shape: 'statement',
    parts: ['读取三维数组', text('NAME', 'arr3'), row, '维1', n('I'), '维2', n('J'), '维3', n('K'), '值', value('VALUE')],
    tooltip: '写入三维数组元素',
  }),
  arrayBlock({
    type: 'array_declare_nd_custom',
    shape: 'statement',
    inline: false,
    parts: [...declaration('创建多维数组', 'arrN'), row],
    mutator: 'zarn_array_nd_dims_mutator',
    tooltip: '创建任意维数组（齿轮增减维度）',
  }),
  arrayBlock({
    type: 'array_get_nd_custom',
    shape: 'value',
    parts: ['读取多维数组', text('NAME', 'arrN'), row],
    mutator: 'zarn_array_nd_indices_mutator',
    tooltip: '读取多维数组元素（齿轮增减下标）',
  }),
  arrayBlock({
    type: 'array_set_nd_custom',
    shape: 'statement',
    parts: ['读取多维数组', text('NAME', 'arrN'), row],
    mutator: 'zarn_array_nd_indices_mutator',
    tooltip: '写入多维数组元素（齿轮增减下标）',
  }),
];

/** Legacy declaration block, registered only when absent. */
export const k_legacy_variables_blocks: BlockSpec[] = [
  {
    type: 'variables_declare',
    shape: 'statement',
    inline: true,
    colour: variables,
    parts: [
      '声明',
      dropdown('variables_type', [
        ['全局变量', 'global_variate'],
        ['局部变量', 'local_variate'],
      ]),
      text('VAR', 'item'),
      '为',
      dropdown('TYPE', k_data_type),
      '并赋值',
      value('VALUE'),
    ],
    extensions: ['zarn_declaration_name'],
    tooltip: '兼容旧版 variables_declare 积木',
  },
];
