import { describe, expect, it } from 'vitest';

import { check_toolbox_xml, parse_block_definitions, parse_generator_document, RenderBudget, utf8_size } from './declarative_data';

const rule = (extra: Record<string, unknown> = {}) => JSON.stringify({ schema: 'zarn-generator', version: 1, rules: [{ type: 'led_on', kind: 'statement', template: 'on();', ...extra }] });

describe('declarative package data', () => {
  it.each([
    ['a resource address', [{ type: 'a', tooltip: 'see https://example.com' }], 'block definitions[0].tooltip contains an external or inline resource reference'],
    ['an inline style url', [{ type: 'a', message0: 'url(x)' }], 'block definitions[0].message0 contains an external or inline resource reference'],
    ['a script address', [{ type: 'a', args0: [{ type: 'field_label', text: 'JavaScript:run()' }] }], 'block definitions[0].args0[0].text contains an external or inline resource reference'],
    ['a protocol-relative address', [{ type: 'a', tooltip: '//host/x' }], 'block definitions[0].tooltip contains an external or inline resource reference'],
    ['a padded prototype key', '[{"type":"a","   Constructor   ":{}}]', 'block definitions[0].   Constructor    uses a prototype-sensitive key'],
    ['an image field', [{ type: 'a', args0: [{ type: 'field_image' }] }], 'block definitions[0].args0[0] uses field_image, which is disabled for third-party declarative data'],
    ['a prototype key', '[{"type":"a","__proto__":{}}]', 'block definitions[0].__proto__ uses a prototype-sensitive key'],
    ['a callback key', [{ type: 'a', args0: [{ type: 'field_input', callbackKey: 'x' }] }], 'block definitions[0].args0[0].callbackKey may invoke runtime callbacks and is disabled'],
    ['a duplicate type', [{ type: 'a' }, { type: 'a' }], 'block definition 1 has an invalid or duplicate type'],
    ['no block', [], 'block definitions must contain between 1 and 256 blocks'],
    ['deep nesting', [{ type: 'a', x: JSON.parse('['.repeat(70) + ']'.repeat(70)) }], 'block definitions exceeds the structural safety limit'],
    ['one level too deep', [{ type: 'a', x: JSON.parse('['.repeat(63) + '0' + ']'.repeat(63)) }], 'block definitions exceeds the structural safety limit'],
    ['10,001 values', `[{"type":"a","x":[${Array(9997).fill(0)}]}]`, 'block definitions exceeds the structural safety limit'],
    ['an escaped address', '[{"type":"a","tooltip":"\\u0068ttps://x"}]', 'block definitions[0].tooltip contains an external or inline resource reference'],
    ['an escaped callback key', '[{"type":"a","callback\\u004bey":1}]', 'block definitions[0].callbackKey may invoke runtime callbacks and is disabled'],
    ['a callback key with Kelvin signs', '[{"type":"a","callbac\u212a\u212aey":1}]', 'block definitions[0].callbac\u212a\u212aey may invoke runtime callbacks and is disabled'],
    ['an escaped image field', '[{"type":"a","args0":[{"type":"field_\\u0069mage"}]}]', 'block definitions[0].args0[0] uses field_image, which is disabled for third-party declarative data'],
  ])('refuses block definitions with %s', (_, definitions, message) => {
    expect(() => parse_block_definitions(typeof definitions === 'string' ? definitions : JSON.stringify(definitions))).toThrow(message);
  });

  it('takes definitions up to the structural limits, brackets and image names in texts counting for nothing', () => {
    const texts = [
      `[{"type":"a","x":[${Array(9996).fill(0)}]}]`,
      JSON.stringify([{ type: 'a', x: JSON.parse('['.repeat(63) + ']'.repeat(63)) }]),
      JSON.stringify([{ type: 'a', tooltip: '['.repeat(70), message0: 'field_image %1', args0: [{ type: 'field_image_preview', name: 'SRC_IMAGE' }] }]),
    ];
    for (const text of texts) expect(parse_block_definitions(text).map((d) => d.type)).toEqual(['a']);
  });

  it('takes definitions as a list, under blocks, or one alone, after a byte-order mark', () => {
    for (const text of ['[{"type":"a"}]', '{"blocks":[{"type":"a"}]}', '\uFEFF{"type":"a"}']) expect(parse_block_definitions(text).map((d) => d.type)).toEqual(['a']);
  });

  it.each([
    ['<xml><category name="A"><img src="x.png"/></category></xml>', 'toolbox XML contains a resource-capable element'],
    ['<!DOCTYPE x><xml></xml>', 'toolbox XML contains an external-entity or stylesheet declaration'],
    ['<xml><block type="a" href="#x"></block></xml>', 'toolbox XML contains an external or inline resource reference'],
    ['<xml><category custom="VARIABLE"></category></xml>', 'toolbox XML may invoke a runtime callback'],
    ['  ', 'toolbox XML is empty'],
  ])('refuses the toolbox %s', (xml, message) => {
    expect(() => check_toolbox_xml(xml)).toThrow(message);
  });

  it.each([
    [{ template: 'x {{field:}}' }, 'zarn-generator rule 0.template contains an invalid placeholder: {{field:}}'],
    [{ template: `x {{value:${'N'.repeat(65)}}}` }, `zarn-generator rule 0.template contains an invalid placeholder: {{value:${'N'.repeat(65)}}}`],
    [{ setup: { pin: 'x {{field:1A}}' } }, 'zarn-generator rule 0.setup.pin contains an invalid placeholder: {{field:1A}}'],
    [{ kind: 'loop' }, 'zarn-generator rule 0 has an invalid kind'],
    [{ order: 100 }, 'zarn-generator rule 0 has an invalid order'],
    [{ hook: 'x' }, 'zarn-generator rule 0 contains unsupported fields: hook'],
    [{ includes: { 'bad key': '#include <x>' } }, 'zarn-generator rule 0.includes has an invalid key: bad key'],
    [{ template: '' }, 'zarn-generator rule 0.template must be a non-empty bounded string'],
    [{ template: 'x {{{field:A}}' }, 'zarn-generator rule 0.template contains an invalid placeholder: {{{field:A}}'],
    [{ template: `{{field:${'N'.repeat(65)}}}` }, `zarn-generator rule 0.template contains an invalid placeholder: {{field:${'N'.repeat(65)}}}`],
    [{ template: '{{value:A}} {{ value:B}}' }, 'zarn-generator rule 0.template contains an invalid placeholder: {{ value:B}}'],
    [{ declarations: { d: 'int a{{field:A}};\u0000' } }, 'zarn-generator rule 0.declarations.d contains a NUL byte'],
  ])('refuses the generator rule %j', (extra, message) => {
    expect(() => parse_generator_document(rule(extra))).toThrow(message);
  });

  it('takes placeholders with names of up to 64 characters, and braces that close no placeholder', () => {
    const name = `N${'_'.repeat(62)}9`;
    const [parsed] = parse_generator_document(rule({ template: `{{value:${name}}} {{field_json:A}}`, setup: { pin: '{{statement:B}}' } }));
    expect(parsed.template).toBe(`{{value:${name}}} {{field_json:A}}`);
    for (const template of ['{{field:A}}}', 'x {{ never closed', `{{field_json:${name}}}`]) {
      expect(parse_generator_document(rule({ template }))[0].template).toBe(template);
    }
  });

  it.each([
    ['24 templates of 16 KiB', 24, 'x'.repeat(16 * 1024), '', true],
    ['one character more', 24, 'x'.repeat(16 * 1024), 'x', false],
    ['23 templates of 16 KiB in two-byte characters', 23, '\u00e9'.repeat(8 * 1024), '', true],
    ['25 of them', 25, '\u00e9'.repeat(8 * 1024), '', false],
  ])('holds the templates of a document together to 384 KiB: %s', (_, count, template, last, taken) => {
    const rules = Array.from({ length: count }, (__, index) => ({ type: `t${index}`, kind: 'statement', template }));
    if (last !== '') rules.push({ type: 'last', kind: 'statement', template: last });
    const parse = () => parse_generator_document(JSON.stringify({ schema: 'zarn-generator', version: 1, rules }));
    if (taken) expect(parse()).toHaveLength(rules.length);
    else expect(parse).toThrow('zarn-generator templates exceed the 384 KiB aggregate limit');
  });

  it('renders placeholders within the per-call budget', () => {
    const source = (kind: string, name: string) => ({ field: { PIN: '13', LABEL: 'say "hi"' }, value: { MS: ' ' }, statement: {} })[kind as 'field']?.[name as 'PIN'] ?? '';
    expect(new RenderBudget().render('w({{field:PIN}}, {{value:MS}}, {{field_json:LABEL}});', source)).toBe('w(13, 0, "say \\"hi\\"");');
    const big = (size: number) => () => 'x'.repeat(size * 1024);
    expect(() => new RenderBudget().render('{{field:A}}', big(70))).toThrow('zarn-generator placeholder field:A exceeds the 64 KiB limit');
    const budget = new RenderBudget();
    budget.render('{{field:A}}', big(50));
    budget.render('{{field:A}}', big(50));
    expect(() => budget.render('{{field:A}}', big(50))).toThrow('zarn-generator rendered output exceeds its bounded invocation budget');
  });
});

describe('declarative data sizes', () => {
  it.each(['', 'abc', 'é', '中文', '😀', '\ud800', 'a\udc00b'])('counts the UTF-8 bytes of %j as the encoder does', (text) => {
    expect(utf8_size(text)).toBe(new TextEncoder().encode(text).length);
  });
});
