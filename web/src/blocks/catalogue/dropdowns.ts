// Dropdown tables several blocks share: [caption, value] pairs, captions as stored.

export type DropdownTable = readonly (readonly [string, string])[];

function same(values: readonly string[]): DropdownTable {
  return values.map((value) => [value, value] as const);
}

export const k_level: DropdownTable = [
  ['高', 'HIGH'],
  ['低', 'LOW'],
];
export const k_button_event: DropdownTable = [
  ['单击', 'SINGLE'],
  ['双击', 'DOUBLE'],
  ['长按', 'LONG'],
];
export const k_interrupt_mode: DropdownTable = [
  ['上升', 'RISING'],
  ['下降', 'FALLING'],
  ['变化', 'CHANGE'],
];
export const k_bit_order: DropdownTable = [
  ['高位先入', 'MSBFIRST'],
  ['低位先入', 'LSBFIRST'],
];
export const k_baud_rate: DropdownTable = same([
  '115200',
  '300',
  '1200',
  '2400',
  '4800',
  '9600',
  '19200',
  '38400',
  '57600',
  '74880',
  '230400',
  '460800',
  '500000',
  '921600',
  '1000000',
  '2000000',
]);
export const k_newline: DropdownTable = [
  ['换行', 'TRUE'],
  ['不换行', 'FALSE'],
];
export const k_number_base: DropdownTable = [
  ['十进制', 'DEC'],
  ['十六进制', 'HEX'],
  ['八进制', 'OCT'],
  ['二进制', 'BIN'],
];
export const k_serial_port: DropdownTable = same(['Serial', 'Serial1', 'Serial2']);
export const k_flow_action: DropdownTable = [
  ['跳出循环', 'BREAK'],
  ['进入下次循环', 'CONTINUE'],
  ['停止当前函数', 'RETURN'],
];
export const k_runtime_unit: DropdownTable = [
  ['毫秒', 'MS'],
  ['微秒', 'US'],
  ['秒', 'S'],
];
export const k_delay_unit: DropdownTable = [
  ['毫秒', 'MS'],
  ['微秒', 'US'],
];
export const k_timer_slot: DropdownTable = same(Array.from({ length: 13 }, (_, i) => String(i + 1)));
export const k_return_type: DropdownTable = [
  ['整型 int', 'int'],
  ['长整型 long', 'long'],
  ['浮点 float', 'float'],
  ['双精度 double', 'double'],
  ['布尔 bool', 'bool'],
  ['字符串 String', 'String'],
  ['字符 char', 'char'],
  ['字节 byte', 'byte'],
  ['无符号整型 unsigned int', 'unsigned int'],
  ['无符号长整型 unsigned long', 'unsigned long'],
  ...same(['int8_t', 'uint8_t', 'int16_t', 'uint16_t', 'int32_t', 'uint32_t']),
];
export const k_data_type: DropdownTable = [
  ['整型 (int)', 'int'],
  ['长整型 (long)', 'long'],
  ['无符号整型 (unsigned int)', 'unsigned int'],
  ['无符号长整型 (unsigned long)', 'unsigned long'],
  ['浮点 (float)', 'float'],
  ['双精度 (double)', 'double'],
  ['布尔 (bool)', 'bool'],
  ['字符 (char)', 'char'],
  ['字符串 (String)', 'String'],
  ['8位整型 (int8_t)', 'int8_t'],
  ['8位无符号 (uint8_t)', 'uint8_t'],
  ['字节 (byte)', 'byte'],
  ['16位整型 (int16_t)', 'int16_t'],
  ['16位无符号 (uint16_t)', 'uint16_t'],
  ['32位整型 (int32_t)', 'int32_t'],
  ['32位无符号 (uint32_t)', 'uint32_t'],
];
export const k_min_max: DropdownTable = [
  ['最小值', 'MIN'],
  ['最大值', 'MAX'],
];
export const k_parse_base: DropdownTable = [
  ['十进制', '10'],
  ['十六进制', '16'],
  ['八进制', '8'],
  ['二进制', '2'],
];
export const k_bit_operation: DropdownTable = [
  ['<<', 'SHL'],
  ['>>', 'SHR'],
  ['&', 'AND'],
  ['|', 'OR'],
  ['^', 'XOR'],
];
export const k_byte_part: DropdownTable = [
  ['高8位', 'HIGH'],
  ['低8位', 'LOW'],
];
export const k_increment: DropdownTable = [
  ['后置++', 'POST_INC'],
  ['前置++', 'PRE_INC'],
  ['后置--', 'POST_DEC'],
  ['前置--', 'PRE_DEC'],
];
export const k_compound_assignment: DropdownTable = same(['+=', '-=', '*=', '/=', '%=']);
export const k_scope: DropdownTable = [
  ['全局变量', 'GLOBAL'],
  ['局部变量', 'LOCAL'],
];
export const k_qualifier: DropdownTable = [
  ['普通', 'NONE'],
  ['静态 static', 'STATIC'],
  ['常量 const', 'CONST'],
  ['易变 volatile', 'VOLATILE'],
  ['静态常量 static const', 'STATIC_CONST'],
  ['静态易变 static volatile', 'STATIC_VOLATILE'],
];
export const k_starts_ends: DropdownTable = [
  ['看开头', 'STARTS'],
  ['看结尾', 'ENDS'],
];
export const k_case: DropdownTable = [
  ['变大写', 'UPPER'],
  ['变小写', 'LOWER'],
];
export const k_trim: DropdownTable = [
  ['去掉两边空格', 'BOTH'],
  ['去掉左边空格', 'LEFT'],
  ['去掉右边空格', 'RIGHT'],
];
export const k_sort_order: DropdownTable = [
  ['升序', 'ASC'],
  ['降序', 'DESC'],
];
export const k_rotate_direction: DropdownTable = [
  ['左移', 'LEFT'],
  ['右移', 'RIGHT'],
];
export const k_wifi_protocol: DropdownTable = [
  ['自动 (默认)', 'AUTO'],
  ['802.11 b/g/n (WiFi 4)', 'WIFI_PROTOCOL_11B|WIFI_PROTOCOL_11G|WIFI_PROTOCOL_11N'],
  ['802.11 ax (WiFi 6 - C5专用)', 'WIFI_PROTOCOL_11B|WIFI_PROTOCOL_11G|WIFI_PROTOCOL_11N|WIFI_PROTOCOL_11AX'],
  ['仅 802.11 ax', 'WIFI_PROTOCOL_11AX'],
];
