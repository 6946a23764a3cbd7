import { describe, expect, it } from 'vitest';

import { apply_block_translations, build_locale_bundle, discover_locale_files, locale_document, normalise_locale_tag, parse_locale_document } from './package_locale';

const document = (locale: string, blocks: Record<string, unknown> = {}) => JSON.stringify({ locale, blocks });

describe('package locales', () => {
  it('normalises tags and finds one file per tag', () => {
    expect(['en-us', 'ZH-hans-cn', 'es-419'].map(normalise_locale_tag)).toEqual(['en-US', 'zh-Hans-CN', 'es-419']);
    expect(discover_locale_files(['zh-CN.json', 'en-us.json', 'EN-US.json', 'library.json', 'zarn-blocks.json', 'de.txt'])).toEqual([
      { tag: 'en-US', name: 'en-us.json' },
      { tag: 'zh-CN', name: 'zh-CN.json' },
    ]);
  });

  it.each([
    [document('de'), 'en', 'locale document.locale de does not match en'],
    [JSON.stringify({ locale: 'en', extra: 1 }), 'en', 'locale document contains an unsupported field: extra'],
    [document('en', { led: {} }), 'en', 'blocks.led translates nothing'],
    [document('en', { led: { tooltip: 'a\u0000' } }), 'en', 'blocks.led.tooltip must be a bounded text'],
    [document('en', { '1led': { tooltip: 'x' } }), 'en', 'blocks has an invalid key: 1led'],
    ['{"locale":"en","blocks":{"__proto__":{}}}', 'en', 'blocks has an invalid key: __proto__'],
    ['{"locale":', 'en', 'locale document must be strict JSON'],
  ])('refuses the document %s', (text, tag, message) => {
    expect(() => parse_locale_document(text, tag)).toThrow(message);
  });

  it('builds a bundle whose default serves locales it lacks', () => {
    const en = parse_locale_document(document('en', { led: { tooltip: 'On' } }), 'en');
    const zh = parse_locale_document(document('zh-cn', { led: { tooltip: '开' } }), 'zh-CN');
    const bundle = build_locale_bundle([en, zh], 'en', false);
    expect(locale_document(bundle, 'zh-CN')?.blocks?.led.tooltip).toBe('开');
    expect(locale_document(bundle, 'en-US')?.blocks?.led.tooltip).toBe('On');
    expect(() => build_locale_bundle([en, en], 'en', false)).toThrow('duplicate package locale: en');
    expect(() => build_locale_bundle([en], 'fr', false)).toThrow('package defaultLocale fr has no locale document');
    expect(() => build_locale_bundle([en], null, false)).toThrow('package locale must declare defaultLocale');
    expect(build_locale_bundle([zh, en], null, true).defaultLocale).toBe('en');
  });

  it('translates messages with the same slots, tooltips, labels and option labels', () => {
    const definitions = [
      {
        type: 'led',
        message0: 'LED %1 %2',
        tooltip: 'x',
        args0: [
          { type: 'field_label', name: 'L', text: 'pin' },
          { type: 'field_dropdown', name: 'M', options: [['on', 'HIGH'], ['off', 'LOW']] },
        ],
      },
      { type: 'other', message0: 'A %1' },
    ];
    const translated = parse_locale_document(
      document('zh-CN', { led: { message: '灯 %2 %1', tooltip: '开灯', fields: { L: { label: '引脚' }, M: { options: { HIGH: '亮' } } } }, other: { message: '甲' } }),
      'zh-CN',
    );
    const [led, other] = apply_block_translations(definitions, translated);
    expect(led).toEqual({ type: 'led', message0: '灯 %2 %1', tooltip: '开灯', args0: [{ type: 'field_label', name: 'L', text: '引脚' }, { type: 'field_dropdown', name: 'M', options: [['亮', 'HIGH'], ['off', 'LOW']] }] });
    expect(other.message0).toBe('A %1');
    expect(definitions[0].message0).toBe('LED %1 %2');
  });
});
