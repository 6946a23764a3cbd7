import { describe, expect, it } from 'vitest';
import { system_boards } from './catalogue';
import { PinAliasCache, canonical_pin_alias_fqbn, enrich_board_record, read_pin_alias_catalogue, type PinAliasCatalogue } from './pin_aliases';

const k_sha = 'ab'.repeat(32);

function catalogue_text(change: (catalogue: Record<string, any>) => void = () => {}): string {
  const catalogue: Record<string, any> = {
    schema_version: 1,
    pins: [
      { value: '13', aliases: ['LED_BUILTIN', 'SCK', 'SCK', '9bad'] },
      { value: '14', aliases: ['A0', 'PIN_A0'] },
      { value: '99', aliases: [] },
    ],
    source: { kind: 'installed-arduino-core-variant', fqbn: 'arduino:avr:nano:cpu=atmega328', package: 'arduino', architecture: 'avr', core_version: '1.8.7', variant: 'eightanaloginputs', file: 'pins_arduino.h', sha256: k_sha },
  };
  change(catalogue);
  return JSON.stringify(catalogue);
}

describe('installed-core pin alias catalogue', () => {
  it('canonicalises FQBNs with sorted options or the legacy defaults', () => {
    expect(canonical_pin_alias_fqbn('arduino:avr:nano')).toBe('arduino:avr:nano:cpu=atmega328');
    expect(canonical_pin_alias_fqbn(' esp32:esp32:esp32s3:PSRAM=opi,CDCOnBoot=cdc ')).toBe('esp32:esp32:esp32s3:CDCOnBoot=cdc,PSRAM=opi');
    expect(canonical_pin_alias_fqbn('')).toBe('');
  });

  it('keeps valid, unique aliases and drops pins without any', () => {
    expect(read_pin_alias_catalogue(catalogue_text(), 'arduino:avr:nano')?.pins).toEqual([
      { value: '13', aliases: ['LED_BUILTIN', 'SCK'] },
      { value: '14', aliases: ['A0', 'PIN_A0'] },
    ]);
  });

  it.each<[string, string]>([
    ['empty text', ''],
    ['not JSON', '{'],
    ['another schema version', catalogue_text((c) => { c.schema_version = 2; })],
    ['too many pins', catalogue_text((c) => { c.pins = Array.from({ length: 513 }, (_, i) => ({ value: String(i), aliases: ['X'] })); })],
    ['another file', catalogue_text((c) => { c.source.file = 'variant.h'; })],
    ['a short digest', catalogue_text((c) => { c.source.sha256 = 'ab'; })],
    ['a source with other options', catalogue_text((c) => { c.source.fqbn = 'arduino:avr:nano:cpu=atmega168'; })],
    ['no usable pin', catalogue_text((c) => { c.pins = [{ value: '013', aliases: ['X'] }, { value: '5', aliases: ['-'] }]; })],
  ])('rejects %s', (_, text) => {
    expect(read_pin_alias_catalogue(text, 'arduino:avr:nano:cpu=atmega328')).toBeNull();
  });

  it('asks once per canonical FQBN, shares running requests and fails a request outlived by invalidation', async () => {
    const asked: string[] = [];
    const pending: ((text: string) => void)[] = [];
    let invalidations = 0;
    const cache = new PinAliasCache(
      (fqbn) => { asked.push(fqbn); return new Promise((resolve) => pending.push(resolve)); },
      () => { invalidations += 1; },
    );
    const first = cache.lookup('arduino:avr:nano');
    const second = cache.lookup('arduino:avr:nano:cpu=atmega328');
    pending[0](catalogue_text());
    expect(await first).not.toBeNull();
    expect(await second).toBe(await first);
    expect(await cache.lookup('arduino:avr:nano')).toBe(await first);
    expect(asked).toEqual(['arduino:avr:nano:cpu=atmega328']);

    const stale = cache.lookup('arduino:avr:uno');
    cache.invalidate();
    pending[1]('');
    await expect(stale).rejects.toThrow('Installed Core pin alias request invalidated for arduino:avr:uno');
    expect(invalidations).toBe(1);
    const again = cache.lookup('arduino:avr:nano');
    expect(asked).toHaveLength(3);
    pending[2]('');
    expect(await again).toBeNull();
  });

  it('gives no catalogue when the command fails', async () => {
    const cache = new PinAliasCache(() => Promise.reject(new Error('no core')));
    expect(await cache.lookup('arduino:avr:uno')).toBeNull();
  });
});

describe('alias enrichment', () => {
  const nano = system_boards().find((board) => board.fqbn === 'arduino:avr:nano')!;
  const catalogue = read_pin_alias_catalogue(catalogue_text(), 'arduino:avr:nano') as PinAliasCatalogue;

  it('merges the catalogue names into the board pins with their evidence', () => {
    const enriched = enrich_board_record(nano, catalogue);
    const d13 = enriched.pins.find((pin) => pin.value === '13')!;
    expect(d13.aliases).toEqual(expect.arrayContaining(['LED_BUILTIN', 'SCK']));
    expect(d13.source).toBe('arduino · 1.8.7 · variant eightanaloginputs');
    expect(d13.evidence).toEqual([{ kind: 'board-definition', reference: 'arduino 1.8.7 pins_arduino.h', locator: 'variant:eightanaloginputs', sha256: k_sha }]);
    // A0 is a name on the board and a number in the core: the number joins the aliases.
    expect(enriched.pins.find((pin) => pin.value === 'A0')?.aliases).toEqual(expect.arrayContaining(['14', 'PIN_A0']));
    expect(enrich_board_record(enriched, catalogue)).toBe(enriched);
  });

  it('leaves other boards and custom boards alone', () => {
    const uno = system_boards().find((board) => board.fqbn === 'arduino:avr:uno')!;
    expect(enrich_board_record(uno, catalogue)).toBe(uno);
    expect(enrich_board_record({ ...nano, is_custom: true }, catalogue).pins).toBe(nano.pins);
  });
});
