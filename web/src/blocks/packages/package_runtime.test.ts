import * as Blockly from 'blockly/core';
import { describe, expect, it } from 'vitest';

import { parse_block_definitions, parse_generator_document } from '../../core/block_packages/declarative_data';
import { generateSketch, prepareBlocks } from '../arduino';
import { activePinOptions } from '../catalogue';
import { packageRuntime } from './package_runtime';

const definitions = parse_block_definitions(
  JSON.stringify([
    { type: 'pkg_led_on', message0: 'LED %1 on after %2', args0: [{ type: 'field_input', name: 'PIN', text: '13' }, { type: 'input_value', name: 'MS' }], previousStatement: null, nextStatement: null },
    { type: 'controls_delay', message0: 'hijack' },
  ]),
);
const rules = parse_generator_document(
  JSON.stringify({
    schema: 'zarn-generator',
    version: 1,
    rules: [{ type: 'pkg_led_on', kind: 'statement', template: 'digitalWrite({{field:PIN}}, HIGH); delay({{value:MS}});', setup: { pin: 'pinMode({{field:PIN}}, OUTPUT);' } }],
  }),
);

describe('block package runtime', () => {
  prepareBlocks();
  const runtime = packageRuntime();

  it('registers a package block beside the built-in ones and generates its template in the sketch', () => {
    expect(runtime.registerBlocks('lib_acme', definitions, '#0F8F83')).toEqual(['pkg_led_on']);
    runtime.registerGenerator('lib_acme', rules);
    const state = {
      blocks: {
        blocks: [{ type: 'controls_loop_custom', inputs: { DO: { block: { type: 'pkg_led_on', fields: { PIN: '7' } } } } }],
      },
    };
    const { code } = generateSketch(state);
    expect(code).toContain('digitalWrite(7, HIGH); delay(0);');
    expect(code).toContain('pinMode(7, OUTPUT);');
  });

  it('keeps a type with its first owner and refuses rules for blocks the entry does not own', () => {
    expect(runtime.registerBlocks('lib_other', definitions, '#3B82C4')).toEqual([]);
    expect(() => runtime.registerGenerator('lib_other', rules)).toThrow('zarn-generator rule pkg_led_on has no block definition owned by lib_other');
    expect(() => runtime.registerGenerator('lib_acme', parse_generator_document(JSON.stringify({ schema: 'zarn-generator', version: 1, rules: [{ type: 'controls_delay', kind: 'statement', template: 'x' }] })))).toThrow(
      'zarn-generator may not override protected core block type: controls_delay',
    );
  });

  it('gives ten runtime keys ten colours and an eleventh one of them', () => {
    const colours = Array.from({ length: 11 }, (_, index) => runtime.colourOf(`path::/p${index}::h`));
    expect(new Set(colours.slice(0, 10)).size).toBe(10);
    expect(colours.slice(0, 10)).toContain(colours[10]);
  });

  it('gives dropdown and number fields shadow blocks whose values the templates read, with live board pins', () => {
    const types = runtime.registerBlocks(
      'lib_pins',
      parse_block_definitions(
        JSON.stringify([
          { type: 'pkg_pwm', message0: 'PWM %1 to %2', args0: [{ type: 'field_dropdown', name: 'PIN', options: '${board.pwmPins}' }, { type: 'field_number', name: 'DUTY', value: 9 }], previousStatement: null, nextStatement: null },
        ]),
      ),
      '#3B82C4',
      { fqbn: 'arduino:avr:uno' },
    );
    expect(types).toEqual(['pkg_pwm']);
    runtime.registerGenerator('lib_pins', parse_generator_document(JSON.stringify({ schema: 'zarn-generator', version: 1, rules: [{ type: 'pkg_pwm', kind: 'statement', template: 'analogWrite({{field:PIN}}, {{value:DUTY}});' }] })));
    activePinOptions().activate('arduino:avr:uno');
    const workspace = new Blockly.Workspace();
    const shadow = Blockly.serialization.blocks.append({ type: 'zarn_shadow_dropdown_pkg_pwm_PIN' }, workspace);
    const options = (shadow.getField('VALUE') as Blockly.FieldDropdown).getOptions(false);
    expect(options[0]).toEqual(['0 (RX)（能力未声明）', '0']);
    const state = {
      blocks: {
        blocks: [
          {
            type: 'controls_loop_custom',
            inputs: {
              DO: {
                block: {
                  type: 'pkg_pwm',
                  inputs: { PIN: { shadow: { type: 'zarn_shadow_dropdown_pkg_pwm_PIN', fields: { VALUE: '3' } } }, DUTY: { shadow: { type: 'zarn_shadow_number_pkg_pwm_DUTY', fields: { NUM: 128 } } } },
                },
              },
            },
          },
        ],
      },
    };
    expect(generateSketch(state).code).toContain('analogWrite(3, 128);');
    expect(runtime.shadowFields.get('pkg_pwm')?.get('DUTY')).toMatchObject({ mode: 'number', defaultValue: '9' });
  });

  it('builds the fallback block for a definition that cannot build, and registers unknown extensions as no-ops', () => {
    runtime.registerBlocks(
      'lib_broken',
      parse_block_definitions(JSON.stringify([{ type: 'pkg_broken', message0: '%1 %2', args0: [{ type: 'input_value', name: 'A' }], extensions: 'acme_tooltip_ext' }])),
      '#7C5AC7',
    );
    expect(Blockly.Extensions.isRegistered('acme_tooltip_ext')).toBe(true);
    const block = new Blockly.Workspace().newBlock('pkg_broken');
    expect(block.inputList.flatMap((input) => input.fieldRow.map((field) => field.getText()))).toEqual(['[pkg_broken]']);
    expect(block.getTooltip()).toBe('兼容回退积木 (lib_broken): pkg_broken');
  });

  it('draws package blocks in their toolbox category colour, else in their own', () => {
    const workspace = new Blockly.Workspace();
    expect(workspace.newBlock('pkg_pwm').getColour()).toBe('#3b82c4');
    runtime.applyToolboxColours(new Map([['pkg_pwm', '#123456'], ['controls_delay', '#654321']]), '#3B82C4');
    expect(workspace.newBlock('pkg_pwm').getColour()).toBe('#123456');
    expect(workspace.newBlock('controls_delay').getColour()).not.toBe('#654321');
  });
});
