// Generators of the pin and input/output blocks: pin choice, pin modes,
// digital and analog I/O, pulses, shift registers, the debounced button,
// hardware and polled interrupts, and the servo.
import type { Block } from 'blockly/core';

import type { ArduinoGenerator } from '../generator';
import { translateBlockText } from '../language/block_language';
import { body, fieldOr, lines, register, valueOr } from './family_support';

const undeclaredPinMarker = '__ZARN_PIN_UNDECLARED__';
const untrustedPinMessage = '当前板卡没有可生成的可信引脚：';
const noPinChosen = '未选择';

/**
 * The pin a `board_pin_selector` may put into a sketch: a plain decimal
 * number or a C identifier. Anything else would be pasted into C++ unchecked.
 */
export function trustedPin(raw: unknown): string {
  // The refusal speaks the block language, as the block whose pin it names does.
  const refused = (pin: string) => new Error(translateBlockText(untrustedPinMessage) + pin);
  if (typeof raw === 'number' && !(Number.isSafeInteger(raw) && raw >= 0)) throw refused(String(raw));
  const text = raw === null || raw === undefined ? '' : String(raw).trim();
  if (text === '') throw refused(translateBlockText(noPinChosen));
  const accepted =
    text.length <= 128 && text !== undeclaredPinMarker && (/^(0|[1-9][0-9]*)$/.test(text) || /^[A-Za-z_][A-Za-z0-9_]*$/.test(text));
  if (!accepted) throw refused(text);
  return text;
}

function pin(gen: ArduinoGenerator, block: Block, fallback: string, name = 'PIN'): string {
  return gen.valueOrField(block, name, fallback);
}

function level(gen: ArduinoGenerator, block: Block, name: string): string {
  return gen.valueOrField(block, name, 'HIGH');
}

/** Instance name of a block that keeps per-block state: its id, else a readable fallback. */
function instanceKey(gen: ArduinoGenerator, block: Block, fallback: string): string {
  return gen.toIdentifier(block.id ? block.id : fallback);
}

function buttonEventTest(b: string, event: string, pressed: string): string[] {
  switch (event) {
    case 'DOUBLE':
      return [
        `if (${b}_clicks >= 2) {`,
        `${b}_fire = true;`,
        `${b}_clicks = 0;`,
        `} else if (${b}_clicks == 1 && (${b}_now - ${b}_lastRelease) > 350) {`,
        `${b}_clicks = 0;`,
        '}',
      ];
    case 'LONG':
      return [
        `if (${b}_stable == ${pressed} && !${b}_longFired && (${b}_now - ${b}_pressStart) > 700) {`,
        `${b}_fire = true;`,
        `${b}_longFired = true;`,
        `${b}_clicks = 0;`,
        '}',
      ];
    default:
      // Clicks that came too fast for a single click are dropped once the
      // wait is over, or this block would never fire again after a double click.
      return [
        `if (${b}_clicks == 1 && (${b}_now - ${b}_lastRelease) > 260) {`,
        `${b}_fire = true;`,
        `${b}_clicks = 0;`,
        `} else if (${b}_clicks > 1 && (${b}_now - ${b}_lastRelease) > 260) {`,
        `${b}_clicks = 0;`,
        '}',
      ];
  }
}

function multiButton(block: Block, gen: ArduinoGenerator): string {
  const p = pin(gen, block, '0');
  const event = fieldOr(block, 'EVENT', 'SINGLE');
  const lvl = level(gen, block, 'LEVEL');
  const k = instanceKey(gen, block, `btn_${p}_${event}`);
  const b = `zarn_btn_${k}`;
  const pressed = `(${lvl})`;
  const released = `((${lvl}) == LOW ? HIGH : LOW)`;
  gen.addSetup(`button_mode_${k}`, `pinMode(${p}, INPUT);`);
  return lines(
    '{',
    `static int ${b}_last = -1;`,
    `static int ${b}_stable = -1;`,
    `static unsigned long ${b}_changedAt = 0;`,
    `static unsigned long ${b}_pressStart = 0;`,
    `static unsigned long ${b}_lastRelease = 0;`,
    `static uint8_t ${b}_clicks = 0;`,
    `static bool ${b}_longFired = false;`,
    `int ${b}_reading = digitalRead(${p});`,
    `unsigned long ${b}_now = millis();`,
    `bool ${b}_fire = false;`,
    `if (${b}_last == -1) {`,
    `${b}_last = ${b}_reading;`,
    `${b}_stable = ${b}_reading;`,
    `${b}_changedAt = ${b}_now;`,
    '}',
    `if (${b}_reading != ${b}_last) {`,
    `${b}_last = ${b}_reading;`,
    `${b}_changedAt = ${b}_now;`,
    '}',
    `if ((${b}_now - ${b}_changedAt) > 25 && ${b}_reading != ${b}_stable) {`,
    `${b}_stable = ${b}_reading;`,
    `if (${b}_stable == ${pressed}) {`,
    `${b}_pressStart = ${b}_now;`,
    `${b}_longFired = false;`,
    `} else if (${b}_stable == ${released}) {`,
    `if ((${b}_now - ${b}_pressStart) <= 700) {`,
    `${b}_clicks++;`,
    '}',
    `${b}_lastRelease = ${b}_now;`,
    '}',
    '}',
    ...buttonEventTest(b, event, pressed),
    `if (${b}_fire) {`,
    body(gen, block),
    '}',
    '}',
  );
}

function hardwareInterrupt(block: Block, gen: ArduinoGenerator): string {
  const p = pin(gen, block, '2');
  const mode = fieldOr(block, 'MODE', 'RISING');
  const k = instanceKey(gen, block, `irq_${p}_${mode}`);
  const flag = `zarn_irq_flag_${k}`;
  const handler = `zarn_irq_isr_${k}`;
  gen.addDeclaration(`aux_irq_flag_${k}`, `volatile bool ${flag} = false;`);
  gen.addDeclaration(`aux_irq_isr_${k}`, `void ${handler}() { ${flag} = true; }`);
  gen.addSetup(`irq_mode_${k}`, `pinMode(${p}, INPUT);`);
  gen.addSetup(`irq_attach_${k}`, `attachInterrupt(digitalPinToInterrupt(${p}), ${handler}, ${mode});`);
  return lines(`if (${flag}) {`, `${flag} = false;`, body(gen, block), '}');
}

function softwareInterruptFlag(gen: ArduinoGenerator, p: string): string {
  const q = gen.toIdentifier(p);
  const enabled = `zarn_softirq_enabled_${q}`;
  gen.addDeclaration(`aux_softirq_enabled_${q}`, `bool ${enabled} = true;`);
  return enabled;
}

function softwareInterrupt(block: Block, gen: ArduinoGenerator): string {
  const p = pin(gen, block, '0');
  const mode = fieldOr(block, 'MODE', 'RISING');
  const k = instanceKey(gen, block, `softirq_${p}_${mode}`);
  const last = `zarn_softirq_last_${k}`;
  const reading = `zarn_softirq_read_${k}`;
  const enabled = softwareInterruptFlag(gen, p);
  gen.addSetup(`softirq_mode_${gen.toIdentifier(p)}`, `pinMode(${p}, INPUT);`);
  const trigger =
    mode === 'RISING'
      ? `${last} == LOW && ${reading} == HIGH`
      : mode === 'FALLING'
        ? `${last} == HIGH && ${reading} == LOW`
        : `${last} != ${reading}`;
  return lines(
    '{',
    `static int ${last} = -1;`,
    `int ${reading} = digitalRead(${p});`,
    `if (${last} == -1) {`,
    `${last} = ${reading};`,
    `} else if (${enabled} && (${trigger})) {`,
    body(gen, block),
    `${last} = ${reading};`,
    '} else {',
    `${last} = ${reading};`,
    '}',
    '}',
  );
}

function shiftPins(gen: ArduinoGenerator, block: Block): { data: string; clock: string; order: string; key: string } {
  const data = pin(gen, block, '0', 'DATA_PIN');
  const clock = pin(gen, block, '0', 'CLOCK_PIN');
  return { data, clock, order: fieldOr(block, 'ORDER', 'MSBFIRST'), key: gen.toIdentifier(`${data}_${clock}`) };
}

/** Registers the generators of the pin and input/output blocks. */
export function registerPinsIoGenerators(gen: ArduinoGenerator): void {
  const atomic = gen.ORDER_ATOMIC;

  register(gen, ['board_pin_selector'], (block) => [trustedPin(block.getFieldValue('PIN')), atomic]);

  register(gen, ['set_pin_mode'], (block) => {
    const p = pin(gen, block, '0');
    gen.registerPinMode(p);
    return lines(`pinMode(${p}, ${fieldOr(block, 'MODE', 'OUTPUT')});`);
  });

  register(gen, ['write_digital'], (block) => {
    const p = valueOr(gen, block, 'PIN', '0');
    gen.applyOutputPinRule(p);
    return lines(`digitalWrite(${p}, ${level(gen, block, 'LEVEL')});`);
  });

  register(gen, ['io_digital_write'], (block) => {
    const p = pin(gen, block, '0');
    gen.applyOutputPinRule(p);
    return lines(`digitalWrite(${p}, ${level(gen, block, 'LEVEL')});`);
  });

  register(gen, ['io_level'], (block) => [fieldOr(block, 'LEVEL', 'HIGH'), atomic]);
  register(gen, ['io_digital_read'], (block) => [`digitalRead(${pin(gen, block, '0')})`, atomic]);
  register(gen, ['io_analog_read'], (block) => [`analogRead(${pin(gen, block, 'A0')})`, atomic]);

  register(gen, ['io_analog_write', 'io_soft_pwm_write', 'io_softpwm_write'], (block) => {
    const p = pin(gen, block, '3');
    gen.applyOutputPinRule(p);
    return lines(`analogWrite(${p}, ${valueOr(gen, block, 'VALUE', '0')});`);
  });

  register(gen, ['io_soft_pwm_stop', 'io_softpwm_stop'], (block) => {
    const p = pin(gen, block, '3');
    gen.applyOutputPinRule(p);
    return lines(`analogWrite(${p}, 0);`);
  });

  register(gen, ['io_pulse_in', 'io_pulsein'], (block) => [
    `pulseIn(${pin(gen, block, '0')}, ${level(gen, block, 'STATE')})`,
    atomic,
  ]);
  register(gen, ['io_pulse_in_timeout', 'io_pulsein_timeout'], (block) => [
    `pulseIn(${pin(gen, block, '0')}, ${level(gen, block, 'STATE')}, ${valueOr(gen, block, 'TIMEOUT', '1000000')})`,
    atomic,
  ]);
  register(gen, ['io_pulse_in_long', 'io_pulsein_long'], (block) => [
    `pulseInLong(${pin(gen, block, '0')}, ${level(gen, block, 'STATE')}, ${valueOr(gen, block, 'TIMEOUT', '1000000')})`,
    atomic,
  ]);

  register(gen, ['io_shift_out', 'io_shiftout'], (block) => {
    const { data, clock, order, key } = shiftPins(gen, block);
    gen.addSetup(`shiftout_data_${key}`, `pinMode(${data}, OUTPUT);`);
    gen.addSetup(`shiftout_clk_${key}`, `pinMode(${clock}, OUTPUT);`);
    return lines(`shiftOut(${data}, ${clock}, ${order}, ${valueOr(gen, block, 'VALUE', '0')});`);
  });

  register(gen, ['io_shift_in', 'io_shiftin'], (block) => {
    const { data, clock, order, key } = shiftPins(gen, block);
    gen.addSetup(`shiftin_data_${key}`, `pinMode(${data}, INPUT);`);
    gen.addSetup(`shiftin_clk_${key}`, `pinMode(${clock}, OUTPUT);`);
    return [`shiftIn(${data}, ${clock}, ${order})`, atomic];
  });

  register(gen, ['io_multi_button_event', 'io_button_event'], multiButton);
  register(gen, ['io_hardware_interrupt_event', 'io_interrupt_event'], hardwareInterrupt);
  register(gen, ['io_hardware_interrupt_detach', 'io_interrupt_detach'], (block) =>
    lines(`detachInterrupt(digitalPinToInterrupt(${pin(gen, block, '2')}));`),
  );
  register(gen, ['io_software_interrupt_event', 'io_soft_interrupt_event'], softwareInterrupt);
  register(gen, ['io_software_interrupt_cancel', 'io_soft_interrupt_cancel'], (block) => {
    const enabled = softwareInterruptFlag(gen, pin(gen, block, '0'));
    return lines(`${enabled} = false;`);
  });

  register(gen, ['io_interrupts_disable'], () => lines('noInterrupts();'));
  register(gen, ['io_interrupts_enable'], () => lines('interrupts();'));

  register(gen, ['write_servo'], (block) => {
    const p = valueOr(gen, block, 'PIN', '9');
    const angle = fieldOr(block, 'ANGLE', '90');
    // Plain assignments: one object and one attach line per pin.
    gen.includes_['servo'] = '#include <Servo.h>';
    gen.includes_[`var_servo_${p}`] = `Servo servo_${p};`;
    gen.setups_[`servo_${p}`] = `servo_${p}.attach(${p});`;
    return lines(`servo_${p}.write(${angle});`);
  });
}
