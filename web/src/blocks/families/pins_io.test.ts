import { beforeAll, describe, expect, it } from 'vitest';

import { b, chain, defineStubBlocks, familyGenerator, num, sketchOf, stacked, workspaceWith } from './family_test_support';
import { applyBlockLanguage } from '../language/block_language';
import { trustedPin } from './pins_io';

beforeAll(() => {
  // A legacy type that has a generator but no definition; stand in for what an old project holds.
  defineStubBlocks({ io_pulsein: 'value PIN STATE' });
});

const pin = (value: string): object => b('board_pin_selector', { PIN: value });

describe('pin value rule', () => {
  it.each(['13', '0', 'A0', 'LED_BUILTIN', '_x1'])('accepts %s', (value) => {
    expect(trustedPin(value)).toBe(value);
  });

  it.each([
    ['007', '当前板卡没有可生成的可信引脚：007'],
    ['__ZARN_PIN_UNDECLARED__', '当前板卡没有可生成的可信引脚：__ZARN_PIN_UNDECLARED__'],
    ['', '当前板卡没有可生成的可信引脚：未选择'],
    ['  ', '当前板卡没有可生成的可信引脚：未选择'],
    ['13); evil(', '当前板卡没有可生成的可信引脚：13); evil('],
    ['A'.repeat(129), `当前板卡没有可生成的可信引脚：${'A'.repeat(129)}`],
  ])('refuses %j', (value, message) => {
    expect(() => trustedPin(value)).toThrow(message);
  });

  it('refuses in the block language', () => {
    applyBlockLanguage('en-US');
    try {
      expect(() => trustedPin('')).toThrow('The board has no trusted pin to generate: none chosen');
      expect(() => trustedPin('007')).toThrow('The board has no trusted pin to generate: 007');
    } finally {
      applyBlockLanguage('zh-CN');
    }
  });

  it('takes numbers only as non-negative safe integers', () => {
    expect(trustedPin(7)).toBe('7');
    expect(() => trustedPin(-1)).toThrow('当前板卡没有可生成的可信引脚：-1');
    expect(() => trustedPin(1.5)).toThrow('当前板卡没有可生成的可信引脚：1.5');
  });

  it('fails the whole generation for an untrusted pin', () => {
    const workspace = workspaceWith([b('io_digital_write', {}, { PIN: pin('__ZARN_PIN_UNDECLARED__') })]);
    expect(() => familyGenerator().workspaceToCode(workspace)).toThrow('当前板卡没有可生成的可信引脚：__ZARN_PIN_UNDECLARED__');
  });
});

describe('pin modes and outputs', () => {
  it('sets an output pin to OUTPUT unless a pin-mode block handles it', () => {
    const plain = sketchOf([b('io_digital_write', {}, { PIN: pin('13'), LEVEL: b('board_pin_selector', { PIN: 'LOW' }) })]);
    expect(plain).toBe('void setup() {\n  pinMode(13, OUTPUT);\n}\n\nvoid loop() {\n  digitalWrite(13, LOW);\n}');
  });

  it('lets an earlier pin-mode block prevent the automatic entry', () => {
    const code = sketchOf(
      stacked(
        b('controls_setup_custom', {}, { DO: b('set_pin_mode', { MODE: 'INPUT' }, { PIN: pin('5') }) }),
        b('controls_loop_custom', {}, { DO: b('io_analog_write', {}, { PIN: pin('5'), VALUE: num(9) }) }),
      ),
    );
    expect(code).not.toContain('pinMode(5, OUTPUT);');
    expect(code).toContain('pinMode(5, INPUT);');
    expect(code).toContain('analogWrite(5, 9);');
  });

  it('lets a later pin-mode block remove the automatic entry', () => {
    const code = sketchOf(
      stacked(
        b('controls_loop_custom', {}, { DO: b('io_analog_write', {}, { PIN: pin('5') }) }),
        b('controls_setup_custom', {}, { DO: b('set_pin_mode', { MODE: 'INPUT_PULLUP' }, { PIN: pin('5') }) }),
      ),
    );
    expect(code).not.toContain('OUTPUT');
    expect(code).toContain('pinMode(5, INPUT_PULLUP);');
    expect(code).toContain('analogWrite(5, 0);');
  });
});

describe('interrupts', () => {
  it('gives every hardware interrupt block its own flag, handler and attach line', () => {
    const code = sketchOf([
      chain(
        { ...b('io_hardware_interrupt_event', { MODE: 'FALLING' }, { PIN: pin('2'), DO: b('serial_print') }), id: 'irqA' },
        { ...b('io_hardware_interrupt_event', {}, { PIN: pin('3') }), id: 'irqB' },
      ),
    ]);
    expect(code).toContain('volatile bool zarn_irq_flag_irqA = false;');
    expect(code).toContain('void zarn_irq_isr_irqA() { zarn_irq_flag_irqA = true; }');
    expect(code).toContain('attachInterrupt(digitalPinToInterrupt(2), zarn_irq_isr_irqA, FALLING);');
    expect(code).toContain('attachInterrupt(digitalPinToInterrupt(3), zarn_irq_isr_irqB, RISING);');
    expect(code).toContain('if (zarn_irq_flag_irqA) {\n    zarn_irq_flag_irqA = false;\n    Serial.println("Hello World");\n  }');
  });

  it('shares one enable flag per pin between polled interrupts and their cancel block', () => {
    const code = sketchOf([
      chain(
        { ...b('io_software_interrupt_event', { MODE: 'CHANGE' }, { PIN: pin('4') }), id: 's1' },
        b('io_software_interrupt_cancel', {}, { PIN: pin('4') }),
      ),
    ]);
    expect(code.match(/bool zarn_softirq_enabled__4 = true;/g)).toHaveLength(1);
    expect(code).toContain('} else if (zarn_softirq_enabled__4 && (zarn_softirq_last_s1 != zarn_softirq_read_s1)) {');
    expect(code).toContain('zarn_softirq_enabled__4 = false;');
  });
});

describe('servo', () => {
  it('declares one object and one attach line per pin', () => {
    const code = sketchOf([
      chain(
        b('write_servo', { ANGLE: '10' }, { PIN: num(9) }),
        b('write_servo', { ANGLE: '20' }, { PIN: num(9) }),
        b('write_servo', { ANGLE: '30' }, { PIN: num(10) }),
      ),
    ]);
    expect(code.match(/#include <Servo.h>/g)).toHaveLength(1);
    expect(code.match(/Servo servo_9;/g)).toHaveLength(1);
    expect(code.match(/servo_9\.attach\(9\);/g)).toHaveLength(1);
    expect(code).toContain('Servo servo_10;');
    expect(code).toContain('servo_10.write(30);');
  });
});

describe('legacy aliases', () => {
  it('generates io_pulsein with the io_pulse_in generator', () => {
    const code = sketchOf([b('serial_print', {}, { MSG: b('io_pulsein', {}, { PIN: pin('7') }) })]);
    expect(code).toContain('Serial.println(pulseIn(7, HIGH));');
  });
});
