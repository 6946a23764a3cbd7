// Definitions of the pin and input/output blocks.

import { k_colours, k_pin_hue, k_servo_hue, k_wifi_hue } from '../colours';
import type { BlockSpec } from '../define';
import { BOOLEAN_OR_NUMBER, NUMBER, PIN_OR_LEVEL, custom, dropdown, number, row, statement, value } from '../define';
import { k_bit_order, k_button_event, k_interrupt_mode, k_level } from '../dropdowns';

const pin = (name = 'PIN') => value(name, PIN_OR_LEVEL);

function io(spec: Omit<BlockSpec, 'colour'> & { colour?: BlockSpec['colour'] }): BlockSpec {
  return { colour: k_pin_hue, ...spec };
}

export const k_pins_io_blocks: BlockSpec[] = [
  { type: 'board_pin_selector', shape: 'value', colour: k_wifi_hue, parts: [custom('PIN', 'field_zarn_board_pin')], tooltip: 'Select a pin' },
  io({
    type: 'set_pin_mode',
    shape: 'statement',
    parts: [
      '管脚模式',
      value('PIN'),
      '设置为',
      dropdown('MODE', [
        ['输出', 'OUTPUT'],
        ['输入', 'INPUT'],
        ['上拉输入', 'INPUT_PULLUP'],
      ]),
      row,
    ],
    tooltip: '设置引脚输入输出模式',
  }),
  io({ type: 'write_digital', shape: 'statement', inline: true, parts: ['数字输出', pin(), '电平', pin('LEVEL')] }),
  io({ type: 'io_level', shape: 'value', roundOutput: true, parts: [dropdown('LEVEL', k_level)], tooltip: '数字电平常量' }),
  io({ type: 'io_digital_write', shape: 'statement', inline: true, parts: ['数字输出 管脚 #', pin(), '设为', pin('LEVEL')], tooltip: '设置数字输出电平' }),
  io({ type: 'io_digital_read', shape: 'value', output: BOOLEAN_OR_NUMBER, inline: true, parts: ['数字输入 管脚 #', pin()], tooltip: '读取数字输入电平' }),
  io({
    type: 'io_analog_write',
    shape: 'statement',
    inline: true,
    parts: ['模拟输出 管脚 #', pin(), '赋值为', value('VALUE', NUMBER)],
    tooltip: '模拟输出/PWM 写入 (0-255)',
  }),
  io({ type: 'io_analog_read', shape: 'value', output: NUMBER, inline: true, parts: ['模拟输入 管脚 #', pin()], tooltip: '读取模拟输入值' }),
  io({
    type: 'io_soft_pwm_write',
    shape: 'statement',
    inline: true,
    parts: ['软件模拟输出 管脚 #', pin(), '赋值为', value('VALUE', NUMBER)],
    tooltip: '软件 PWM 输出 (0-255)',
  }),
  io({ type: 'io_soft_pwm_stop', shape: 'statement', inline: true, parts: ['取消软件模拟输出 管脚 #', pin()], tooltip: '停止软件 PWM 输出' }),
  io({
    type: 'io_multi_button_event',
    shape: 'statement',
    inline: true,
    parts: ['多功能按键 管脚 #', pin(), dropdown('EVENT', k_button_event), '电平触发', pin('LEVEL'), '执行', statement('DO')],
    tooltip: '按键事件触发：单击/双击/长按',
  }),
  io({
    type: 'io_hardware_interrupt_event',
    shape: 'statement',
    inline: true,
    parts: ['硬件中断 管脚 #', pin(), '模式', dropdown('MODE', k_interrupt_mode), row, '执行', statement('DO')],
    tooltip: '硬件中断触发执行',
  }),
  io({ type: 'io_hardware_interrupt_detach', shape: 'statement', inline: true, parts: ['取消硬件中断 管脚 #', pin()], tooltip: '取消指定引脚的硬件中断' }),
  io({
    type: 'io_software_interrupt_event',
    shape: 'statement',
    inline: true,
    parts: ['软件中断 管脚 #', pin(), '模式', dropdown('MODE', k_interrupt_mode), row, '执行', statement('DO')],
    tooltip: '通过轮询模拟中断触发',
  }),
  io({ type: 'io_software_interrupt_cancel', shape: 'statement', inline: true, parts: ['取消软件中断 管脚 #', pin()], tooltip: '取消指定引脚的软件中断' }),
  io({
    type: 'io_pulse_in',
    shape: 'value',
    output: NUMBER,
    inline: true,
    parts: ['脉冲长度 (微秒) 管脚 #', pin(), '状态', pin('STATE')],
    tooltip: '读取脉冲长度(微秒)',
  }),
  io({
    type: 'io_pulse_in_timeout',
    shape: 'value',
    output: NUMBER,
    inline: true,
    parts: ['脉冲长度 (微秒) 管脚 #', pin(), '状态', pin('STATE'), '超时 (微秒)', value('TIMEOUT', NUMBER)],
    tooltip: '读取脉冲长度(带超时)',
  }),
  io({
    type: 'io_pulse_in_long',
    shape: 'value',
    output: NUMBER,
    inline: true,
    parts: ['脉冲长度长 (微秒) 管脚 #', pin(), '状态', pin('STATE'), '超时 (微秒)', value('TIMEOUT', NUMBER)],
    tooltip: 'pulseInLong 读取脉冲长度',
  }),
  io({
    type: 'io_shift_out',
    shape: 'statement',
    inline: true,
    parts: ['ShiftOut 数据管脚 #', pin('DATA_PIN'), '时钟管脚 #', pin('CLOCK_PIN'), '顺序', dropdown('ORDER', k_bit_order), row, '数值', value('VALUE', NUMBER)],
    tooltip: '通过 ShiftOut 发送 8 位数据',
  }),
  io({
    type: 'io_shift_in',
    shape: 'value',
    output: NUMBER,
    inline: true,
    parts: ['ShiftIn 数据管脚 #', pin('DATA_PIN'), '时钟管脚 #', pin('CLOCK_PIN'), '顺序', dropdown('ORDER', k_bit_order), row],
    tooltip: '通过 ShiftIn 读取 8 位数据',
  }),
  { type: 'io_interrupts_disable', shape: 'statement', colour: k_colours.logic, parts: ['关闭中断'], tooltip: '全局关闭中断' },
  { type: 'io_interrupts_enable', shape: 'statement', colour: k_colours.logic, parts: ['开启中断'], tooltip: '全局开启中断' },
  {
    type: 'write_servo',
    shape: 'statement',
    colour: k_servo_hue,
    parts: ['舵机', value('PIN'), '转动到', number('ANGLE', 90, 0, 180), '度', row],
  },
];
