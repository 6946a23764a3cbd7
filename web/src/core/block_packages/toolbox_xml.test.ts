import { describe, expect, it } from 'vitest';

import type { ShadowField } from './definition_normalise';
import { add_toolbox_shadows, parse_toolbox_json, recolour_xml, rewrite_legacy_xml, toolbox_block_colours, toolbox_json_to_xml } from './toolbox_xml';

const pin: ShadowField = { mode: 'dropdown', shadowType: 'zarn_shadow_dropdown_led_PIN', shadowField: 'VALUE', defaultValue: '13' };
const context = {
  colour: '#0F8F83',
  shadowFields: new Map([['led', new Map([['PIN', pin]])]]),
  variableFields: new Map([['count', new Map([['VAR', { defaultType: 'int', types: ['int', 'long'] }]])]]),
};

describe('package toolboxes', () => {
  it('converts a JSON toolbox with shadows, inputs, variables, colours and legacy names', () => {
    const toolbox = parse_toolbox_json(
      JSON.stringify({
        kind: 'categoryToolbox',
        contents: [
          {
            kind: 'category',
            name: 'LED <1>',
            colour: 120,
            contents: [
              { kind: 'block', type: 'led', fields: { PIN: '7', LABEL: 'a&b', COLOR: 'CRGB::Red' } },
              { kind: 'block', type: 'count', fields: { VAR: { name: 'n', id: 'v1' } } },
              { kind: 'block', type: 'serial_println', inputs: { MSG: { shadow: { type: 'text', fields: { TEXT: 'hi' } } } } },
              { kind: 'link', text: 'docs' },
            ],
          },
          { kind: 'category', name: 'Own', colour: '#123456', contents: [] },
        ],
      }),
    );
    expect(toolbox_json_to_xml(toolbox, context)).toBe(
      [
        '<category name="LED &lt;1&gt;" colour="#0F8F83">',
        '  <block type="led">',
        '    <value name="PIN">',
        '      <shadow type="zarn_shadow_dropdown_led_PIN">',
        '        <field name="VALUE">7</field>',
        '      </shadow>',
        '    </value>',
        '    <field name="LABEL">a&amp;b</field>',
        '    <field name="COLOR">#ff0000</field>',
        '  </block>',
        '  <block type="count">',
        '    <field name="VAR" variabletype="int" id="v1">n</field>',
        '  </block>',
        '  <block type="serial_print">',
        '    <value name="MSG">',
        '      <shadow type="text">',
        '        <field name="TEXT">hi</field>',
        '      </shadow>',
        '    </value>',
        '  </block>',
        '  <label text="docs"></label>',
        '</category>',
        '<category name="Own" colour="#123456">',
        '</category>',
        '',
      ].join('\n'),
    );
    expect(toolbox_json_to_xml({ kind: 'category', colour: 210, contents: [] }, { ...context, colour: null })).toContain('colour="#2563EB"');
  });

  it.each([
    ['{"kind":"block","type":"x","src":"a.png"}', 'toolbox.src is a resource-bearing field and is disabled'],
    ['"text"', 'toolbox root must be an object or array'],
    ['{bad', 'toolbox must be strict JSON'],
  ])('refuses the toolbox %s', (text, message) => {
    expect(() => parse_toolbox_json(text)).toThrow(message);
  });

  it('recolours categories without a usable colour and maps hue numbers', () => {
    const xml = '<category name="a"></category><category name="b" colour="45"></category><category name="c" colour="#abcdef"></category><block type="x" colour="400"></block>';
    expect(recolour_xml(xml, '#287F9D')).toBe(
      '<category colour="#287F9D" name="a"></category><category colour="#287F9D" name="b"></category><category name="c" colour="#abcdef"></category><block type="x" colour="400"></block>',
    );
    expect(recolour_xml('<category colour="330" name="d">', null)).toBe('<category colour="#C026D3" name="d">');
  });

  it('rewrites the blocks of older packages, nested ones included', () => {
    const xml = [
      '<block type="arduino_setup"><statement name="DO">',
      '<block type="serial_println"><field name="serial_select">Serial</field><field name="new_line">println</field>',
      '<value name="CONTENT"><block type="text"><field name="MSG">hi</field></block></value>',
      '<next><block type="controls_delay"><field name="UNIT">ms</field><field name="TIME">500</field></block></next>',
      '</block></statement></block>',
      '<block type="text_join"><value name="A"></value><value name="C"></value></block><link href="x"></link>',
    ].join('');
    expect(rewrite_legacy_xml(xml)).toBe(
      [
        '<block type="controls_setup_custom"><statement name="DO">',
        '<block type="serial_print"><field name="NEWLINE">TRUE</field>',
        '<value name="MSG"><block type="text"><field name="TEXT">hi</field></block></value>',
        '<next><block type="controls_delay"><field name="UNIT">delay</field><value name="DELAY_TIME"><shadow type="math_number"><field name="NUM">500</field></shadow></value></block></next>',
        '</block></statement></block>',
        '<block type="text_join"><value name="ADD0"></value><value name="ADD2"></value></block>',
      ].join(''),
    );
  });

  it('gives the package blocks of an XML toolbox the shadows of their value inputs', () => {
    const shadows = new Map([['led', new Map([['PIN', pin]])]]);
    expect(add_toolbox_shadows('<block type="led"/><block type="led"><field name="PIN">A&amp;0</field></block>', shadows)).toBe(
      '<block type="led"><value name="PIN"><shadow type="zarn_shadow_dropdown_led_PIN"><field name="VALUE">13</field></shadow></value></block>' +
        '<block type="led"><value name="PIN"><shadow type="zarn_shadow_dropdown_led_PIN"><field name="VALUE">A&amp;0</field></shadow></value></block>',
    );
    const given = '<block type="led"><value name="PIN"><block type="math_number"></block></value></block>';
    expect(add_toolbox_shadows(given, shadows)).toBe(given);
  });

  it('gives each toolbox block the colour of its nearest category, when usable', () => {
    const xml = '<category name="a" colour="#111111"><block type="x"></block><category name="b" colour="12"><block type="y"/></category></category><block type="z"></block>';
    expect([...toolbox_block_colours(xml)]).toEqual([['x', '#111111'], ['y', null], ['z', null]]);
  });
});
