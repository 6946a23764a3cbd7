import { describe, expect, it } from 'vitest';
import {
  board_tokens,
  brand_categories,
  entry_install_state,
  existing_category,
  fits_board,
  in_category,
  library_picture,
  picture_of,
  meta_line,
  read_board_libraries,
  read_registry_entries,
  subcategories,
} from './block_libraries';

const registry = (libraries: unknown[]) => read_registry_entries(JSON.stringify({ libraries }));

describe('registry entries for a board', () => {
  const uno = board_tokens({ fqbn: 'arduino:avr:uno', record_id: 'arduino_uno', core_package: 'arduino:avr' });
  const s3 = board_tokens({ fqbn: 'esp32:esp32:esp32s3' });
  it.each([
    [{ architectures: 'esp32' }, false, true],
    [{ architectures: ['*'] }, true, true],
    [{}, true, true],
    [{ platforms: 'any' }, true, true],
    [{ architecture: 'avr; megaavr' }, true, false],
    [{ platform: 'esp32s3,esp32c3' }, false, true],
    [{ architectures: ['samd'] }, false, false],
  ])('%j: uno %s, esp32s3 %s', (compatibility, on_uno, on_s3) => {
    const [entry] = registry([{ id: 'x', ...compatibility }]);
    expect([fits_board(entry, uno), fits_board(entry, s3)]).toEqual([on_uno, on_s3]);
  });

  it('reads only object entries and takes the name from the id when it has none', () => {
    expect(registry([null, 'x', { id: 'Leds', version: '1.0' }]).map((entry) => [entry.id, entry.name])).toEqual([['Leds', 'Leds']]);
    expect(read_registry_entries('{"other":1}')).toEqual([]);
  });
});

describe('install state of an entry', () => {
  const installed = read_board_libraries([
    { id: 'acme.leds', name: 'Acme LEDs', user_installed: true, runtime_activation: { state: 'quality-blocked' } },
    { id: 'Servo_Kit', name: 'Servo Kit', user_installed: false },
  ]);
  it.each([
    [{ id: 'ACME.LEDS' }, 'reinstall'],
    [{ id: 'other', name: 'servo-kit' }, 'installed'],
    [{ id: 'fresh' }, 'install'],
  ])('%j is %s', (entry, state) => {
    expect(entry_install_state(registry([entry])[0], installed)).toBe(state);
  });
});

describe('brand and vendor categories', () => {
  const libraries = read_board_libraries([
    { id: 'a', vendor: 'Zeta', vendor_category: 'Sensors', vendor_category_order: 2 },
    { id: 'b', manifest: { vendor: 'zeta', vendor_category: 'Motors', vendor_category_order: 1, vendor_logo: 'https://z/logo.png' } },
    { id: 'c', vendor: 'Acme' },
    { id: 'd' },
    { id: 'e', vendor: 'Zeta' },
  ]);
  it('lists all, general, then vendors by id with their first logo', () => {
    expect(brand_categories(libraries).map(({ id, count, logo }) => [id, count, logo])).toEqual([
      ['all', 5, ''],
      ['general', 1, ''],
      ['vendor:acme', 1, ''],
      ['vendor:zeta', 3, 'https://z/logo.png'],
    ]);
    expect(existing_category(brand_categories(libraries), 'vendor:gone')).toBe('all');
  });
  it('orders subcategories by their order, then uncategorized; filters by both', () => {
    const zeta = in_category(libraries, 'vendor:zeta', 'all');
    expect(subcategories(zeta).map((sub) => sub.id)).toEqual(['all', 'cat:motors', 'cat:sensors', 'uncategorized']);
    expect(subcategories(in_category(libraries, 'vendor:acme', 'all')).map((sub) => sub.id)).toEqual(['all']);
    expect(in_category(libraries, 'vendor:zeta', 'uncategorized').map((library) => library.id)).toEqual(['e']);
    expect(in_category(libraries, 'general', 'cat:motors').map((library) => library.id)).toEqual(['d']);
  });
});

describe('pictures and the meta line', () => {
  it.each([
    [{ icon_path: '/p/icon.png', icon_url: 'https://x/i.png' }, { kind: 'local', url: '/local-file/p/icon.png' }],
    [{ vendor_logo_path: '/home/a b/#x?.svg' }, { kind: 'local', url: '/local-file/home/a%20b/%23x%3F.svg' }],
    [{ icon_path: 'relative.png', vendor_logo_path: '/v/../etc/logo.png', icon_url: 'https://x/i.png' }, { kind: 'remote', url: 'https://x/i.png' }],
    [{ icon_path: '/p\\q.png' }, null],
    [{ icon_url: 'http://x/i.png', vendor_logo_url: 'https://x/v.png' }, { kind: 'remote', url: 'https://x/v.png' }],
    [{ icon: 'javascript:alert(1)' }, null],
  ])('%j', (fields, picture) => {
    expect(library_picture(read_board_libraries([{ id: 'x', ...fields }])[0])).toEqual(picture);
  });
  it.each([
    ['https://x/logo.png', { kind: 'remote', url: 'https://x/logo.png' }],
    ['http://x/logo.png', null],
    ['/data/libraries/acme/logo.png', { kind: 'local', url: '/local-file/data/libraries/acme/logo.png' }],
    ['//x/logo.png', null],
  ])('a category logo %s', (logo, picture) => {
    expect(picture_of(logo)).toEqual(picture);
  });
  it('names version, location, a differing folder and real architectures', () => {
    const [one, two] = read_board_libraries([
      { id: 'acme_leds', name: 'Acme LEDs', folder_name: 'acme-leds', location: 'user', scope_detail: 'arduino_avr_uno', manifest: { architectures: ['avr', 'esp32'] } },
      { id: 'x', name: 'X', folder_name: 'other', manifest: { architectures: ['*'] } },
    ]);
    expect(meta_line(one, 'Unknown')).toBe('v' + 'Unknown · user/arduino_avr_uno · avr, esp32');
    expect(meta_line({ ...two, version: '2.0' }, 'Unknown')).toBe('v2.0 · other');
  });
});
