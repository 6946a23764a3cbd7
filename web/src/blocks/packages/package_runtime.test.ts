import { describe, expect, it } from 'vitest';

import { parse_block_definitions, parse_generator_document } from '../../core/block_packages/declarative_data';
import { generateSketch, prepareBlocks } from '../arduino';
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
});
