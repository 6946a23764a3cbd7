// Short names of block types for lists (block search, trace and debug panels).

import type { Language } from './toolbox';

const k_display_names: Record<string, [string, string]> = {
  board_pin_selector: ['选择引脚', 'Select a pin'],
  io_level: ['电平', 'Level'],
  set_pin_mode: ['管脚模式', 'Pin mode'],
  io_digital_read: ['读取数字引脚', 'Read digital pin'],
  io_digital_write: ['设置数字引脚', 'Set digital pin'],
  io_analog_read: ['读取模拟引脚', 'Read analog pin'],
  io_analog_write: ['设置模拟引脚', 'Set analog pin'],
  control_delay: ['延时', 'Delay'],
  controls_delay: ['延时', 'Delay'],
  controls_global_defs_custom: ['全局定义', 'Definitions'],
  controls_setup_custom: ['初始化', 'Setup'],
  controls_loop_custom: ['循环', 'Loop'],
  controls_switch_custom: ['条件分支', 'Switch'],
  controls_do_while_custom: ['当条件成立时重复', 'Repeat while'],
  logic_ternary_stmt_custom: ['条件表达式', 'Conditional expression'],
  serial_setup: ['设置串口', 'Set up serial'],
  serial_setup_with_pins: ['设置串口引脚', 'Set serial pins'],
  serial_begin: ['设置串口波特率', 'Set serial baud rate'],
  serial_print: ['串口打印', 'Print to serial'],
  serial_println: ['串口打印并换行', 'Print to serial with newline'],
  serial_print_number: ['串口打印数字', 'Print number to serial'],
  serial_available: ['串口有数据', 'Serial data available'],
  serial_read_byte: ['读取串口字节', 'Read serial byte'],
  serial_read_string: ['读取串口文本', 'Read serial text'],
  serial_read_string_until: ['读取串口文本直到', 'Read serial text until'],
  var_declare_custom: ['声明变量', 'Declare variable'],
  variables_declare: ['声明变量', 'Declare variable'],
  macro_define_custom: ['#define 宏定义', '#define macro'],
  code_include_custom: ['#include 头文件', '#include header'],
  code_comment_custom: ['代码注释', 'Code comment'],
  var_set_custom: ['赋值', 'Set variable'],
  var_ref_custom: ['读取变量', 'Get variable'],
  var_cast_custom: ['转换变量类型', 'Cast variable type'],
  math_auto_add_or_minus: ['自动加减', 'Auto increment/decrement'],
  math_compound_assign_custom: ['复合赋值', 'Compound assignment'],
  math_incdec_custom: ['自增/自减', 'Increment/decrement'],
  math_minmax_custom: ['最小值/最大值', 'Minimum/maximum'],
  text_concat_custom: ['连接文本', 'Join text'],
  text_substring_custom: ['截取文本', 'Get substring'],
  text_replace_all_custom: ['替换文本', 'Replace text'],
  text_reverse_custom: ['反转文本', 'Reverse text'],
  text_trim_custom: ['去除空白', 'Trim text'],
  value_to_text_custom: ['转换为文本', 'Convert to text'],
  array_declare_1d_custom: ['创建一维数组', 'Create 1D array'],
  array_declare_1d_empty_custom: ['创建空一维数组', 'Create empty 1D array'],
  array_declare_2d_custom: ['创建二维数组', 'Create 2D array'],
  array_get_1d_custom: ['读取数组', 'Read array item'],
  array_set_1d_custom: ['写入数组', 'Write array item'],
  array_length_1d_custom: ['获取数组长度', 'Get array length'],
  array_push_1d_custom: ['数组末尾添加', 'Append to array'],
  array_remove_1d_custom: ['删除数组元素', 'Remove array item'],
  wifi_connect: ['连接 Wi-Fi', 'Connect to Wi-Fi'],
  wifi_local_ip: ['获取本机 IP', 'Get local IP'],
  wifi_get_rssi: ['获取 Wi-Fi 信号', 'Get Wi-Fi signal'],
};

/** The table's caption of a type, or null when it has no row (lists then show its first label). */
export function displayName(type: string, language: Language): string | null {
  const row = k_display_names[type];
  if (!row) return null;
  return language === 'en-US' ? row[1] : row[0];
}
