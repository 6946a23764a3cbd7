import { translator } from '../../i18n/i18n';
import { describe, expect, it } from 'vitest';

import type { LibraryRecord } from './runtime_entries';
import { blocks_of_other_packages, claim_catalog, package_inventory, runtime_entries } from './runtime_entries';

const hash = 'a'.repeat(64);
const chinese = translator('zh-CN');
const english = translator('en-US');
const trusted = (extra: Partial<LibraryRecord> = {}): LibraryRecord => ({
  id: 'acme.leds',
  entry_key: 'arduino_avr_uno/acme.leds',
  path: '/data/libraries/arduino_avr_uno/acme.leds',
  version: '1.0.0',
  has_blocks: true,
  has_toolbox: true,
  block_entrypoints: { blocks: '/data/libraries/arduino_avr_uno/acme.leds/blocks/blocks.json', generator: 'blocks/zarn-generator.json', toolbox: 'toolbox.xml' },
  diagnostics: [],
  quality_report: { status: 'passed', package_kind: 'block-library', package_id: 'acme.leds', validated_consumers: ['runtime-loader'] },
  runtime_activation: { state: 'declarative-safe', executablePresent: false, contentSha256: hash },
  block_manifest: { schema_version: 2, defaultLocale: 'en' },
  ...extra,
});

describe('runtime entries', () => {
  it('loads a certified data-only package with its entry points below its folder', () => {
    expect(runtime_entries([trusted()]).entries).toEqual([
      {
        id: 'lib_arduino_avr_uno_acme_leds',
        packageId: 'acme.leds',
        version: '1.0.0',
        contentSha256: hash,
        path: '/data/libraries/arduino_avr_uno/acme.leds',
        blocksPath: '/data/libraries/arduino_avr_uno/acme.leds/blocks/blocks.json',
        generatorPath: '/data/libraries/arduino_avr_uno/acme.leds/blocks/zarn-generator.json',
        toolboxPath: '/data/libraries/arduino_avr_uno/acme.leds/toolbox.xml',
        blockEntries: [],
        defaultLocale: 'en',
        legacyLocale: false,
      },
    ]);
  });

  it.each([
    ['a script entry point', { block_entrypoints: { blocks: 'blocks.js', generator: 'g.json', toolbox: 't.xml' } }],
    ['a blocked runtime', { runtime_activation: { state: 'quality-blocked', contentSha256: hash } }],
    ['a report of another package', { quality_report: { status: 'passed', package_kind: 'block-library', package_id: 'other', validated_consumers: ['runtime-loader'] } }],
    ['a report not for the loader', { quality_report: { status: 'passed', package_kind: 'block-library', package_id: 'acme.leds', validated_consumers: [] } }],
    ['an error diagnostic', { diagnostics: [{ severity: 'error' }] }],
    ['no content hash', { runtime_activation: { state: 'declarative-safe', contentSha256: null } }],
  ])('rejects %s', (_, extra) => {
    expect(runtime_entries([trusted(extra as Partial<LibraryRecord>)])).toEqual({ entries: [], rejected: ['acme.leds'] });
  });

  it('records one inventory item per package and refuses two different ones', () => {
    const [entry] = runtime_entries([trusted()]).entries;
    expect(package_inventory([entry, { ...entry, id: 'other' }], chinese)).toEqual([{ packageId: 'acme.leds', version: '1.0.0', contentSha256: hash, packagePath: entry.path }]);
    expect(() => package_inventory([entry, { ...entry, version: '1.1.0' }], chinese)).toThrow('已启用积木包 acme.leds 存在冲突的版本或内容，已停止建立工程证据');
    // The refusal reaches the save's error line, in the page's language.
    expect(() => package_inventory([entry, { ...entry, version: '1.1.0' }], english)).toThrow(
      "The enabled block package acme.leds has conflicting versions or contents; the project's record was not made",
    );
  });
});

describe('claim catalogue', () => {
  it('keeps the block entries of the loaded packages, the first of a type and only records with a type', () => {
    const led = { type: 'acme_led', library_id: 'acme.leds', metadata_source: 'v2' };
    const [first] = runtime_entries([trusted({ block_search_entries: [led, { display_name: 'no type' }, 'text'] })]).entries;
    const [second] = runtime_entries([trusted({ entry_key: 'more', block_search_entries: [{ ...led, library_id: 'acme.more' }] })]).entries;
    expect(claim_catalog([first, second])).toEqual([led]);
  });
});

describe('blocks of other packages', () => {
  it('lists the package blocks whose package is not enabled, once each by type', () => {
    const owners = new Map([
      ['led_on', 'lib_a'],
      ['motor', 'lib_b'],
    ]);
    expect(blocks_of_other_packages(['motor', 'led_on', 'controls_delay', 'motor'], owners, new Set(['lib_a']))).toEqual([{ type: 'motor', extension: 'lib_b' }]);
  });
});
