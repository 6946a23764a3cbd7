import { translator } from '../../i18n/i18n';
import { describe, expect, it } from 'vitest';
import { installed_arduino_copy, installed_matching, missing_version_text, read_installed_arduino_libraries, read_search_answer, result_count_text } from './arduino_libraries';

const en = translator('en-US');

describe('Arduino libraries', () => {
  it('reads search results with their versions once and their fallbacks', () => {
    const answer = read_search_answer(
      JSON.stringify({
        total: 40,
        libraries: [
          { name: 'Servo', latest: { version: '1.2.1', author: 'Arduino', sentence: 'Moves' }, available_versions: ['1.2.1', '1.1.0'], releases: [{ version: '1.0.0' }] },
          { library: { name: 'Bare', version: '0.1' }, maintainer: 'Me', paragraph: 'P' },
          { other: true },
        ],
      }),
    );
    expect(answer.results).toEqual([
      { name: 'Servo', version: '1.2.1', author: 'Arduino', description: 'Moves', versions: ['1.2.1', '1.1.0', '1.0.0'] },
      { name: 'Bare', version: '0.1', author: 'Me', description: 'P', versions: [] },
    ]);
    expect(result_count_text(answer, en)).toBe('Found 40 results (showing the 2 most relevant)');
  });

  it('reads the installed list with ZIP sources and matches names loosely', () => {
    const installed = read_installed_arduino_libraries(
      JSON.stringify({ installed_libraries: [{ library: { name: 'Adafruit NeoPixel', version: '1.0', zarn_install_source: { source: 'local-arduino-zip' } } }] }),
    );
    expect(installed[0]).toMatchObject({ name: 'Adafruit NeoPixel', source: 'local-arduino-zip' });
    expect(installed_arduino_copy('adafruit_neopixel', installed)?.version).toBe('1.0');
    expect(installed_arduino_copy('Servo', installed)).toBeUndefined();
  });

  // What our arduino-cli's "lib list" writes of a library's library.properties, and of a legacy folder without one.
  const listed = read_installed_arduino_libraries(
    JSON.stringify({
      installed_libraries: [
        { library: { name: 'OneWire', version: '2.3.8', author: 'Jim Studt, Paul Stoffregen', maintainer: 'Paul Stoffregen', sentence: 'Access 1-wire temperature sensors.' } },
        { library: { name: 'Cheap', version: '1.0', maintainer: 'Me', paragraph: 'Only a paragraph.' } },
        { library: { name: 'grbl', is_legacy: true, install_dir: '/s/libraries/grbl' } },
      ],
    }),
  );

  it("shows each installed library's own author, description and version, and why a legacy one has none", () => {
    expect(listed.map(({ author, description }) => [author, description])).toEqual([
      ['Jim Studt, Paul Stoffregen', 'Access 1-wire temperature sensors.'],
      ['Me', 'Only a paragraph.'],
      ['', ''],
    ]);
    expect(listed.map((library) => library.version || missing_version_text(library, en))).toEqual(['2.3.8', '1.0', 'Legacy library, no version declared (no library.properties)']);
  });

  it.each([
    ['onewire', ['OneWire']],
    ['1-wire sensors', ['OneWire']],
    ['stoffregen', ['OneWire']],
    ['GRBL', ['grbl']],
    ['servo', []],
    ['--', []],
  ])('finds the installed libraries for %j without the index', (query, names) => {
    expect(installed_matching(query, listed).map((library) => library.name)).toEqual(names);
  });
});
