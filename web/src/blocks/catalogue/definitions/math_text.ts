// Definitions of the math and text blocks.

import { k_colours } from '../colours';
import type { BlockSpec } from '../define';
import { NUMBER, custom, dropdown, row, text, value } from '../define';
import {
  k_bit_operation,
  k_byte_part,
  k_case,
  k_compound_assignment,
  k_data_type,
  k_increment,
  k_min_max,
  k_parse_base,
  k_starts_ends,
  k_trim,
} from '../dropdowns';

function math(spec: Omit<BlockSpec, 'colour' | 'shape'> & { shape?: BlockSpec['shape'] }): BlockSpec {
  return { shape: 'value', colour: k_colours.math, inline: true, ...spec };
}

function textBlock(spec: Omit<BlockSpec, 'colour' | 'shape'> & { shape?: BlockSpec['shape'] }): BlockSpec {
  return { shape: 'value', colour: k_colours.text, inline: true, ...spec };
}

const n = (name: string) => value(name, NUMBER);

const charLiteral = (type: string): BlockSpec =>
  textBlock({ type, inline: false, parts: ["'", custom('CHAR', 'field_zarn_char', { text: 'A' }), "'"], tooltip: '字符常量' });

export const k_math_text_blocks: BlockSpec[] = [
  math({
    type: 'math_map_custom',
    output: NUMBER,
    parts: ['映射', n('VALUE'), '从', n('FROM_LOW'), '到', n('FROM_HIGH'), '映射到', n('TO_LOW'), '到', n('TO_HIGH')],
    tooltip: '将一个范围内的数值线性映射到另一个范围',
  }),
  math({ type: 'math_minmax_custom', output: NUMBER, parts: [n('A'), dropdown('OP', k_min_max), n('B')], tooltip: '返回两个数中的最小值或最大值' }),
  math({
    type: 'math_base_parse_custom',
    output: NUMBER,
    inline: false,
    parts: ['进制数', dropdown('BASE', k_parse_base), text('VALUE', 'FF'), row],
    tooltip: '把不同进制文本转换为数字',
  }),
  math({ type: 'math_round_to_custom', output: NUMBER, parts: ['保留', n('PLACES'), '位小数的', n('NUM')], tooltip: '把数字保留到指定小数位' }),
  math({
    type: 'math_incdec_custom',
    shape: 'statement',
    parts: ['变量', value('VAR'), '执行', dropdown('OP', k_increment), row],
    tooltip: '对指定变量执行自增或自减',
  }),
  math({
    type: 'math_compound_assign_custom',
    shape: 'statement',
    parts: ['变量', value('VAR'), '执行', dropdown('OP', k_compound_assignment), '值', n('VALUE')],
    tooltip: '复合赋值运算',
  }),
  math({ type: 'math_bitwise_not_custom', output: NUMBER, inline: false, parts: ['~', n('NUM')], tooltip: '按位取反' }),
  math({ type: 'math_bitwise_op_custom', output: NUMBER, parts: [n('A'), dropdown('OP', k_bit_operation), n('B')], tooltip: '位运算与移位' }),
  math({ type: 'math_highlow_byte_custom', output: NUMBER, parts: [dropdown('PART', k_byte_part), n('NUM')], tooltip: '提取高8位或低8位' }),
  math({ type: 'math_combine_word_custom', output: NUMBER, parts: ['组合16位 高位', n('HIGH'), '低位', n('LOW')], tooltip: '用高8位和低8位组合成16位数' }),
  math({ type: 'math_bit_read_custom', output: NUMBER, parts: ['读取', n('NUM'), '的第', n('BIT'), '位', row], tooltip: '读取某一位的值' }),
  math({ type: 'math_bit_write_custom', output: NUMBER, parts: ['写入', n('NUM'), '的第', n('BIT'), '位为', n('VALUE')], tooltip: '设置某一位为 0 或 1' }),
  math({ type: 'math_bit_set_custom', output: NUMBER, parts: ['置位', n('NUM'), '的第', n('BIT'), '位', row], tooltip: '把某一位设置为1' }),
  math({ type: 'math_bit_clear_custom', output: NUMBER, parts: ['清零', n('NUM'), '的第', n('BIT'), '位', row], tooltip: '把某一位清零' }),
  math({
    type: 'math_auto_add_or_minus',
    shape: 'statement',
    inline: false,
    parts: [
      '变量',
      dropdown('math_auto_add_minus_type', [
        ['++', '++'],
        ['--', '--'],
      ]),
      row,
      value('math_auto_add_minus_output'),
    ],
    tooltip: '兼容旧版自增/自减积木',
  }),
  charLiteral('text_char_literal_custom'),
  charLiteral('text_char'),
  textBlock({ type: 'text_concat_custom', output: 'String', parts: ['把', value('A'), '和', row, '拼在一起', value('B'), row], tooltip: '把两段文字接成一段' }),
  textBlock({ type: 'text_to_type_custom', parts: ['把文字', value('TEXT'), '变成', dropdown('TYPE', k_data_type), row], tooltip: '把文字变成数字、布尔等类型' }),
  textBlock({ type: 'value_to_text_custom', output: 'String', parts: ['把这个值', value('VALUE'), '变成文字', row], tooltip: '把数字或其他值变成文字' }),
  textBlock({
    type: 'text_starts_ends_custom',
    output: 'Boolean',
    parts: ['文字', value('TEXT'), '和', value('PATTERN'), '对比', dropdown('MODE', k_starts_ends), row],
    tooltip: '判断文字开头或结尾是不是一样',
  }),
  textBlock({ type: 'text_ascii_from_number_custom', parts: ['把数字', n('NUM'), '变成字符(ASCII)', row], tooltip: 'ASCII数值转字符' }),
  textBlock({ type: 'text_ascii_to_number_custom', output: NUMBER, parts: ['把字符', value('CHAR'), '变成ASCII数字', row], tooltip: '字符转ASCII数值' }),
  textBlock({
    type: 'text_substring_custom',
    output: 'String',
    parts: ['从文字', value('TEXT'), '里截取 第', n('START'), '到第', n('END'), '个字', row],
    tooltip: '按字符位置获取子串（1起始）',
  }),
  textBlock({ type: 'text_case_convert_custom', output: 'String', parts: [dropdown('MODE', k_case), value('TEXT')], tooltip: '文本大小写转换' }),
  textBlock({ type: 'text_trim_custom', output: 'String', parts: [dropdown('MODE', k_trim), '：', value('TEXT')], tooltip: '删除文本空白' }),
  textBlock({
    type: 'text_count_occurrence_custom',
    output: NUMBER,
    parts: ['数一数', value('NEEDLE'), '在这段文字里', value('HAYSTACK')],
    tooltip: '统计子串出现次数',
  }),
  textBlock({
    type: 'text_replace_all_custom',
    output: 'String',
    parts: ['把', value('TEXT'), '里的', value('FROM'), '换成', value('TO')],
    tooltip: '替换文本中的所有匹配项',
  }),
  textBlock({ type: 'text_reverse_custom', output: 'String', parts: ['倒转文本', value('TEXT')], tooltip: '反转文本' }),
];
