// Definitions of the time, serial and Wi-Fi blocks.

import { k_colours, k_wifi_hue } from '../colours';
import type { BlockSpec } from '../define';
import { NUMBER, PIN_OR_LEVEL, dropdown, number, row, statement, text, value } from '../define';
import { k_baud_rate, k_delay_unit, k_newline, k_number_base, k_runtime_unit, k_serial_port, k_timer_slot, k_wifi_protocol } from '../dropdowns';

const time = k_colours.time;
const serial = k_colours.serial;

export const k_time_serial_network_blocks: BlockSpec[] = [
  { type: 'io_micros_now', shape: 'value', output: NUMBER, colour: time, parts: ['当前微秒'], tooltip: '返回 micros()' },
  { type: 'io_delay_us', shape: 'statement', inline: true, colour: time, parts: ['延时 微秒', value('US', NUMBER)], tooltip: 'delayMicroseconds' },
  {
    type: 'control_delay',
    shape: 'statement',
    inline: true,
    colour: time,
    parts: ['延时', value('TIME', NUMBER), dropdown('UNIT', k_delay_unit)],
    tooltip: '延时（毫秒/微秒）',
  },
  {
    type: 'control_system_runtime',
    shape: 'value',
    output: NUMBER,
    colour: time,
    parts: ['系统运行时间', dropdown('UNIT', k_runtime_unit)],
    tooltip: '获取系统运行时间',
  },
  {
    type: 'control_mstimer2_every',
    shape: 'statement',
    inline: true,
    colour: time,
    parts: ['MsTimer2每隔', value('INTERVAL', NUMBER), 'ms', row, '执行', statement('DO')],
    tooltip: '配置 MsTimer2 周期回调',
  },
  { type: 'control_mstimer2_start', shape: 'statement', colour: time, parts: ['MsTimer2启动'], tooltip: '启动 MsTimer2 定时器' },
  { type: 'control_mstimer2_stop', shape: 'statement', colour: time, parts: ['MsTimer2停止'], tooltip: '停止 MsTimer2 定时器' },
  {
    type: 'control_simple_timer_interval',
    shape: 'statement',
    colour: time,
    parts: ['简单定时器', dropdown('SLOT', k_timer_slot), '间隔', row, value('INTERVAL', NUMBER), '毫秒', row, '执行', statement('DO')],
    tooltip: 'SimpleTimer 周期回调',
  },
  { type: 'delay_ms', shape: 'statement', colour: time, parts: ['延时', number('MS', 1000), '毫秒', row] },
  {
    type: 'controls_delay',
    shape: 'statement',
    inline: true,
    colour: time,
    parts: [
      '延时',
      value('DELAY_TIME', NUMBER),
      dropdown('UNIT', [
        ['毫秒', 'delay'],
        ['微秒', 'delayMicroseconds'],
      ]),
    ],
    tooltip: '兼容旧版 controls_delay 积木',
  },
  { type: 'serial_baudrate_selector', shape: 'value', output: NUMBER, colour: serial, parts: [dropdown('BAUD', k_baud_rate)], tooltip: '常用波特率' },
  { type: 'serial_setup', shape: 'statement', inline: true, colour: serial, parts: ['设置串口波特率', value('BAUD', NUMBER)], tooltip: '设置 Serial.begin 波特率' },
  {
    type: 'serial_setup_with_pins',
    shape: 'statement',
    inline: true,
    colour: serial,
    parts: ['初始化', dropdown('PORT', k_serial_port), '波特率', value('BAUD', NUMBER), 'RX#', value('RX', NUMBER), 'TX#', value('TX', NUMBER)],
    tooltip: '按引脚初始化硬件串口 (ESP32/多串口板可用)',
  },
  {
    type: 'serial_write_raw',
    shape: 'statement',
    inline: true,
    colour: serial,
    parts: ['串口 原始输出', value('DATA', PIN_OR_LEVEL)],
    tooltip: 'Serial.write 原始输出字节',
  },
  {
    type: 'serial_print',
    shape: 'statement',
    inline: true,
    colour: serial,
    parts: ['串口打印', value('MSG'), dropdown('NEWLINE', k_newline)],
    tooltip: '串口打印文本',
  },
  {
    type: 'serial_print_number',
    shape: 'statement',
    inline: true,
    colour: serial,
    parts: ['串口打印', value('NUM', NUMBER), dropdown('NEWLINE', k_newline), '数字', dropdown('BASE', k_number_base), row],
    tooltip: '按进制打印数字',
  },
  { type: 'serial_available', shape: 'value', output: 'Boolean', colour: serial, parts: ['串口 有数据可读?'], tooltip: '检查串口是否有可读数据' },
  { type: 'serial_read_string', shape: 'value', output: 'String', colour: serial, parts: ['串口 读取字符串'], tooltip: '读取串口字符串' },
  {
    type: 'serial_read_string_until',
    shape: 'value',
    output: 'String',
    colour: serial,
    parts: ['串口 读取字符串直到', text('DELIM', 'a')],
    tooltip: '读取直到指定终止字符',
  },
  { type: 'serial_read_byte', shape: 'value', output: NUMBER, colour: serial, parts: ['串口 read'], tooltip: '读取一个字节 (-1 表示无数据)' },
  { type: 'serial_flush_input', shape: 'statement', colour: serial, parts: ['串口 清空缓冲区数据'], tooltip: '清空串口输入缓冲' },
  {
    type: 'serial_read_if_available',
    shape: 'statement',
    colour: serial,
    parts: ['当串口收到数据时', row, '执行', statement('DO')],
    tooltip: '收到串口数据时执行代码块',
  },
  {
    type: 'serial_begin',
    shape: 'statement',
    inline: true,
    colour: serial,
    parts: ['初始化串口', dropdown('serial_select', [['Serial', 'Serial']]), '波特率', value('CONTENT', NUMBER)],
    tooltip: '兼容旧版 serial_begin 积木',
  },
  {
    type: 'serial_println',
    shape: 'statement',
    inline: true,
    colour: serial,
    parts: [
      '串口打印',
      dropdown('serial_select', [['Serial', 'Serial']]),
      '内容',
      value('CONTENT'),
      dropdown('new_line', [
        ['println', 'println'],
        ['print', 'print'],
      ]),
    ],
    tooltip: '兼容旧版 serial_println 积木',
  },
  {
    type: 'wifi_connect',
    shape: 'statement',
    colour: k_wifi_hue,
    parts: ['连接WiFi', 'SSID', text('SSID', 'MyWiFi'), '密码', text('PASSWORD', '90817263'), row],
    tooltip: 'Connect to Wi-Fi network',
  },
  { type: 'wifi_wait_until_ready', shape: 'statement', colour: k_wifi_hue, parts: ['等待直到WiFi连接成功'], tooltip: 'Block execution until Connected' },
  { type: 'wifi_local_ip', shape: 'value', output: 'String', colour: k_wifi_hue, parts: ['获取本机IP地址'], tooltip: 'Returns local IP address as String' },
  {
    type: 'wifi_set_protocol',
    shape: 'statement',
    colour: k_wifi_hue,
    parts: ['设置WiFi协议', dropdown('PROTOCOL', k_wifi_protocol), row],
    tooltip: 'Set Wi-Fi Protocol (ESP32-C5/C6 only for AX)',
  },
  { type: 'wifi_get_rssi', shape: 'value', output: NUMBER, colour: k_wifi_hue, parts: ['获取WiFi信号强度 (RSSI)'], tooltip: 'Returns signal strength in dBm' },
  { type: 'wifi_get_channel', shape: 'value', output: NUMBER, colour: k_wifi_hue, parts: ['获取WiFi信道'], tooltip: 'Returns current Wi-Fi channel' },
];
