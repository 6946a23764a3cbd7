import { describe, expect, it } from 'vitest';

import { clean_name, may_take_ownership, normalise_colour, normalise_definitions, normalise_options, usable_colour } from './definition_normalise';

const context = { colour: '#0F8F83', isProtected: (type: string) => type === 'controls_delay', knowsField: (type: string) => type === 'field_slider', hasColourField: false };

describe('package block definitions', () => {
  it('turns dropdown and number fields into value inputs with shadow types, and drops protected types', () => {
    const { definitions, shadowFields } = normalise_definitions(
      [
        {
          type: 'led.on',
          message0: '%1 %2 %3',
          args0: [
            { type: 'field_dropdown', name: 'PIN', options: [['D13', '13'], ['D2', '2']], check: 'Pin' },
            { type: 'field_number', value: 250 },
            { type: 'inputsInline' },
          ],
        },
        { type: 'controls_delay', message0: 'x' },
      ],
      context,
    );
    expect(definitions.map((definition) => definition.type)).toEqual(['led.on', 'zarn_shadow_dropdown_led_on_PIN', 'zarn_shadow_number_led_on_NUM_args0_1']);
    expect(definitions[0]).toMatchObject({
      colour: '#0F8F83',
      inputsInline: true,
      args0: [{ type: 'input_value', name: 'PIN', check: 'Pin' }, { type: 'input_value', name: 'NUM_args0_1', check: 'Number' }, { type: 'input_dummy', name: 'INLINE_args0_2' }],
    });
    expect(definitions[1]).toMatchObject({ output: null, colour: '#0F8F83', args0: [{ type: 'field_dropdown', name: 'VALUE', options: [['D13', '13'], ['D2', '2']] }] });
    expect(definitions[2]).toMatchObject({ output: 'Number', args0: [{ type: 'field_number', name: 'NUM', value: 250 }] });
    expect([...shadowFields.get('led.on')!]).toEqual([
      ['PIN', { mode: 'dropdown', shadowType: 'zarn_shadow_dropdown_led_on_PIN', shadowField: 'VALUE', defaultValue: '13' }],
      ['NUM_args0_1', { mode: 'number', shadowType: 'zarn_shadow_number_led_on_NUM_args0_1', shadowField: 'NUM', defaultValue: '250' }],
    ]);
  });

  it('works on a copy of each definition, whose prototype a "__proto__" member leaves alone', () => {
    const original = JSON.parse('{"type":"a","__proto__":{"x":1},"args0":[{"type":"field_number"}]}');
    const [copy] = normalise_definitions([original], context).definitions;
    expect(Object.getPrototypeOf(copy)).toBe(Object.prototype);
    expect(Object.hasOwn(copy, '__proto__')).toBe(true);
    expect(copy).toMatchObject({ colour: '#0F8F83', args0: [{ type: 'input_value', name: 'NUM_args0_0' }] });
    expect(original).not.toHaveProperty('colour');
    expect(original.args0).toEqual([{ type: 'field_number' }]);
  });

  it.each([
    [{ type: 'field_colour_hsv_sliders', colour: 'CRGB::Red' }, { type: 'field_input', name: 'COLOR', text: '#ff0000' }],
    [{ type: 'field_multilinetext', value: 'a\nb' }, { type: 'field_multilineinput', name: 'TEXT', text: 'a\nb' }],
    [{ type: 'field_bitmap', alt: 'logo' }, { type: 'field_label_serializable', name: 'IMAGE', text: 'logo' }],
    [{ type: 'field_tft_image_preview' }, { type: 'field_image_preview', name: 'IMAGE_PREVIEW' }],
    [{ type: 'field_slider', name: 'S' }, { type: 'field_slider', name: 'S' }],
    [{ type: 'field_unknown', text: 'x' }, { type: 'field_input', name: 'VALUE', text: 'x' }],
    [{ type: 'field_variable', variableTypes: [' int ', ''], variabletype: '' }, { type: 'field_variable', name: 'VAR', variableTypes: ['int'] }],
    [{ type: 'input_statement', name: 'DO' }, { type: 'input_statement', name: 'DO' }],
  ])('converts the argument %j', (arg, expected) => {
    const [definition] = normalise_definitions([{ type: 't', message0: '%1', args0: [arg] }], context).definitions;
    expect((definition.args0 as unknown[])[0]).toEqual(expected);
  });

  it('records the variable field types and normalises option lists and colours', () => {
    const { variableFields } = normalise_definitions([{ type: 't', message0: '%1', args0: [{ type: 'field_variable', name: 'v', variableTypes: ['int', 'long'] }] }], context);
    expect(variableFields.get('t')?.get('V')).toEqual({ defaultType: 'int', types: ['int', 'long'] });
    expect(normalise_options(['a', ['B', 2]])).toEqual([['a', 'a'], ['B', '2']]);
    expect(normalise_options('${board.i2c}')).toEqual([['Wire', 'Wire'], ['Wire1', 'Wire1'], ['Wire2', 'Wire2']]);
    expect(normalise_options('${board.can}')).toEqual([['[compat: ${board.can}]', '']]);
    expect(['#A0b1C2', 'crgb::blue', 'red', 12].map(normalise_colour)).toEqual(['#A0b1C2', '#0000ff', '#ffffff', '#ffffff']);
    expect([clean_name('a b--c_'), clean_name('%%')]).toEqual(['a_b_c', 'x']);
    expect(['#0F8F83', 'red', '3a', '', ' \n', '12', ' 7.5\t', 120, undefined].map(usable_colour)).toEqual([true, true, true, false, false, false, false, false, false]);
  });

  it.each([
    ['lib_x', undefined, true],
    ['acme-core', 'acme', false],
    ['acme', 'acme-core', true],
    ['lib_new_place_acme', 'lib_old_acme', true],
    ['b', 'a', false],
    ['a', 'b', true],
    ['demo-leds', 'leds', false],
  ])('may %s take a type owned by %s: %s', (candidate, owner, expected) => {
    expect(may_take_ownership(candidate, owner)).toBe(expected);
  });
});
