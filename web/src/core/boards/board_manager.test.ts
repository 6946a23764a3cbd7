import { afterEach, beforeEach, describe, expect, it, vi, type MockInstance } from 'vitest';
import { all_boards, delete_board, installed_core_boards, load_user_boards, normalize_user_board, type Invoke } from './board_manager';
import { system_boards, type BoardRecord } from './catalogue';

type Answer = (command: string, args?: Record<string, unknown>) => unknown;

const fake_invoke = (answer: Answer): Invoke => (async (command: string, args?: Record<string, unknown>) => answer(command, args)) as Invoke;

const k_graph = { version: 1, coverage: 'partial', resources: [{ id: 'gpio.2', type: 'gpio', sharing: 'exclusive', evidence: ['ds'] }], routes: [], evidence: [{ id: 'ds', source: 'datasheet', confidence: 'declared' }] };
const k_bad_graph = { ...k_graph, resources: [{ id: 'gpio.2', type: 'gpio', sharing: 'exclusive', evidence: ['nowhere'] }] };

function fields(board: BoardRecord, keys: string[]): Record<string, unknown> {
  return Object.fromEntries(keys.map((key) => [key, (board as unknown as Record<string, unknown>)[key]]));
}

let console_error: MockInstance<typeof console.error>;
beforeEach(() => {
  console_error = vi.spyOn(console, 'error').mockImplementation(() => {});
});
afterEach(() => {
  console_error.mockRestore();
});

describe('normalize_user_board', () => {
  it('reads a package whose data lives only under its manifest', () => {
    const manifest = {
      id: 'acme.uno',
      name: 'Acme Uno',
      fqbn_base: 'acme:avr:uno',
      author: 'Acme Labs',
      pins: [['D13', '13']],
      arduinoCore: { id: 'arduino:avr', minVersion: '1.8.0' },
      config_options: [{ option: 'cpu', option_label: 'Processor', values: [{ value: 'm328', value_label: 'ATmega328P', selected: true }, { value: 'm168' }] }],
      resource_graph: k_graph,
    };
    expect(normalize_user_board({ manifest })).toMatchObject({
      id: 'acme.uno',
      name: 'Acme Uno',
      fqbn: 'acme:avr:uno',
      fqbn_base: 'acme:avr:uno',
      vendor: 'Acme Labs',
      author: 'Acme Labs',
      pins: [{ label: 'D13', value: '13' }],
      arduino_core: { package: 'arduino:avr', min_version: '1.8.0' },
      config_options: [{ option: 'cpu', label: 'Processor', values: [{ value: 'm328', label: 'ATmega328P', selected: true }, { value: 'm168', label: 'm168', selected: false }] }],
      resource_graph: k_graph,
      is_custom: true,
      manifest,
    });
  });

  it('gives an empty record the fallback name, no pins and no stored extras', () => {
    const board = normalize_user_board({ manifest: {}, usable: 'yes', fqbn: '   ' });
    expect(board).toStrictEqual({
      id: '',
      name: '未命名开发板',
      icon: '',
      group: '',
      description: '',
      fqbn: '',
      fqbn_base: '',
      parts: null,
      version: '',
      vendor: '',
      author: '',
      pins: [],
      isolate_toolbox: false,
      is_custom: true,
      extensions: {},
    });
  });

  it.each<[string, Record<string, unknown>, Record<string, unknown>]>([
    ['snake before camel before plain fqbn', { fqbn: 'a:b:plain', fqbnBase: 'a:b:camel', fqbn_base: 'a:b:snake' }, { fqbn: 'a:b:snake', fqbn_base: 'a:b:snake' }],
    ['a blank record fqbn falls to the manifest', { fqbn: ' ', manifest: { fqbn_base: 'm:m:snake', fqbnBase: 'm:m:camel' } }, { fqbn: 'm:m:snake' }],
    ['the manifest plain fqbn is not a candidate', { manifest: { fqbn: 'm:m:plain' } }, { fqbn: '' }],
    ['every record key before the manifest', { unusable_reason: ' record ', manifest: { availability_error: 'manifest' } }, { availability_error: 'record' }],
    ['vendor from either vendor before author', { author: 'Record Author', manifest: { vendor: 'Manifest Vendor' } }, { vendor: 'Manifest Vendor', author: 'Record Author', catalog_vendor: 'Manifest Vendor' }],
    ['author falls back to the vendor', { vendor: 'V' }, { vendor: 'V', author: 'V', catalog_vendor: 'V' }],
    ['catalog vendor never from the author', { author: 'A' }, { vendor: 'A', catalog_vendor: undefined }],
    ['assets folder before the package folder', { dirPath: '/pkg', path: '/assets' }, { dir_path: '/pkg', assets_path: '/assets', path: '/assets' }],
    ['assets folder falls back to the package folder', { package_path: '/pkg' }, { dir_path: '/pkg', assets_path: '/pkg', path: '/pkg' }],
    ['record pins before manifest pins', { pins: [['R', '1']], manifest: { pins: [['M', '2']] } }, { pins: [{ label: 'R', value: '1' }] }],
    ['record pins without a valid pin fall to the manifest', { pins: [['R', '01']], manifest: { pins: [['M', '2']] } }, { pins: [{ label: 'M', value: '2' }] }],
    ['a core entry without a package falls to the next', { arduino_core: { version: '3.0.0' }, manifest: { arduino_core: { package: 'esp32:esp32' } } }, { arduino_core: { package: 'esp32:esp32' } }],
    ['record option menus before the manifest', { configOptions: [{ option: 'a', values: [{ value: '1' }] }], manifest: { config_options: [{ option: 'm', values: [{ value: '1' }] }] } }, { config_options: [{ option: 'a', label: 'a', values: [{ value: '1', label: '1', selected: false }] }] }],
    ['toolbox isolation from the manifest', { manifest: { isolate_toolbox: 1 } }, { isolate_toolbox: true }],
    ['lock from the passport', { board_passport: { lock: { digest: 'x' } } }, { passport: { lock: { digest: 'x' } }, zarn_lock: { digest: 'x' } }],
    ['own lock before the passport lock', { zarnLock: { own: 1 }, passport: { zarn_lock: { passport: 1 } } }, { zarn_lock: { own: 1 } }],
    ['reports in snake or camel form', { qualityReport: { status: 'passed' }, core_status: { state: 'ok' } }, { quality_report: { status: 'passed' }, core_status: { state: 'ok' } }],
    ['usable only as a boolean', { usable: false }, { usable: false }],
  ])('%s', (_, record, expected) => {
    expect(fields(normalize_user_board(record), Object.keys(expected))).toEqual(expected);
  });

  it('reads every member of a core requirement, snake or camel', () => {
    const arduino_core = {
      package: 'esp32:esp32',
      recommendedVersion: '3.0.7',
      minimum_version: '3.0.0',
      maxTestedVersion: '3.1.0',
      compatibleVersions: ['3.0.7', ' 3.0.7 ', ''],
      known_incompatible_versions: ['2.0.17'],
      versionRange: { min: '3.0.0', maximumExclusive: '4.0.0' },
      testedVersions: ['3.0.7'],
      knownIncompatible: ['2.0.0', { version: '2.0.1', versionRange: { minimum: '2.0.1' }, reason: 'RMT' }, { reason: 'which one?' }, 7],
      indexUrl: 'https://example.com/index.json',
      platform_index_url: 'https://example.com/platform.json',
    };
    expect(normalize_user_board({ arduino_core }).arduino_core).toStrictEqual({
      package: 'esp32:esp32',
      version: '3.0.7',
      recommended_version: '3.0.7',
      min_version: '3.0.0',
      max_tested_version: '3.1.0',
      compatible_versions: ['3.0.7'],
      known_incompatible_versions: ['2.0.17'],
      version_range: { minimum: '3.0.0', maximum_exclusive: '4.0.0' },
      tested_versions: ['3.0.7'],
      known_incompatible: ['2.0.0', { version: '2.0.1', version_range: { minimum: '2.0.1' }, reason: 'RMT' }],
      index_url: 'https://example.com/index.json',
      platform_index_url: 'https://example.com/platform.json',
    });
  });

  it('refuses a package whose resource graph is invalid', () => {
    expect(() => normalize_user_board({ id: 'acme.bad', resource_graph: k_bad_graph })).toThrow(/acme\.bad.*resource\.evidence_reference/);
    expect(() => normalize_user_board({ manifest: { id: 'acme.bad', resource_graph: { version: 2 } } })).toThrow(/resource\.schema/);
  });
});

describe('pin normaliser', () => {
  const pin_of = (item: unknown) => normalize_user_board({ pins: [item] }).pins[0];

  it.each<[string, unknown]>([
    ['an empty value', { label: 'P', value: '   ' }],
    ['a value of 129 characters', { label: 'P', value: 'a'.repeat(129) }],
    ['the undeclared-pin placeholder', { label: 'P', value: '__ZARN_PIN_UNDECLARED__' }],
    ['leading zeros', { label: 'P', value: '007' }],
    ['an identifier starting with a digit', { label: 'P', value: '2A' }],
    ['a negative number', { label: 'P', value: -1 }],
    ['a fractional number', { label: 'P', value: 1.5 }],
    ['no label', { value: '13' }],
    ['a pair without a value', ['LED']],
    ['a pair with a blank label', [' ', '13']],
    ['a bare text', 'A0'],
  ])('drops a pin with %s', (_, item) => {
    expect(pin_of(item)).toBeUndefined();
  });

  it.each<[string, unknown, unknown]>([
    ['a pair with a number', [' LED ', 13], { label: 'LED', value: '13' }],
    ['a value of 128 characters', ['long', 'a'.repeat(128)], { label: 'long', value: 'a'.repeat(128) }],
    ['zero', { label: 'D0', value: 0 }, { label: 'D0', value: '0' }],
    ['a display name and a pin member', { displayName: 'Button', pin: ' A0 ' }, { label: 'Button', value: 'A0' }],
    ['the first usable of value, pin and id', { name: 'X', value: ' ', pin: 5, id: 7 }, { label: 'X', value: '5' }],
    ['invalid optional parts dropped', { label: 'P', value: 'IO_1', aliases: [' '], sharing: 'sometimes', connector: { side: 'left' }, reserved_by: [' flash ', 'flash', ''], reservedBy: 'ignored' }, { label: 'P', value: 'IO_1', reserved_by: ['flash'] }],
  ])('keeps %s', (_, item, expected) => {
    expect(pin_of(item)).toStrictEqual(expected);
  });

  it('keeps a full pin object with its risks, connector and evidence cleaned', () => {
    const item = {
      label: 'GPIO 4',
      value: 4,
      aliases: [' D4 ', '', 'D4', 'IO4'],
      capabilities: ['digital', 'pwm', 'pwm'],
      risks: [
        { code: 'adc2', severity: 'warning', title: 'ADC2', detail: ' busy ', roles: ['adc'], when: { options: { PSRAM: 'opi', Mode: ['a', ' '], Empty: [] }, features: ['wifi'] } },
        { code: 'bad', severity: 'fatal', title: 'unknown severity' },
        { severity: 'notice', title: 'no code' },
      ],
      reservedBy: ' flash ',
      sharing: 'board-defined',
      connector: { id: 'J1', side: 'middle', position: 3 },
      source: ' vendor sheet ',
      evidence: [{ kind: 'datasheet', reference: 'DS 4.1', locator: 'p. 4' }, { kind: 'rumour', reference: 'x' }, { kind: 'other' }],
    };
    expect(pin_of(item)).toStrictEqual({
      label: 'GPIO 4',
      value: '4',
      aliases: ['D4', 'IO4'],
      capabilities: ['digital', 'pwm'],
      risks: [{ code: 'adc2', severity: 'warning', title: 'ADC2', detail: 'busy', roles: ['adc'], when: { options: { PSRAM: ['opi'], Mode: ['a'] }, features: ['wifi'] } }],
      reserved_by: 'flash',
      sharing: 'board-defined',
      connector: { id: 'J1', position: 3 },
      source: 'vendor sheet',
      evidence: [{ kind: 'datasheet', reference: 'DS 4.1', locator: 'p. 4' }],
    });
  });
});

describe('loading the catalogue', () => {
  const builtin_ids = system_boards().map((board) => board.id);

  // What our arduino-cli's real listing gives is read in web/test/toolchain/board_listall.toolchain.ts;
  // here no core is installed, the empty object the CLI then prints.
  it('lists the built-in boards, then every readable package in the order the core gives', async () => {
    const calls: unknown[][] = [];
    const invoke = fake_invoke((command, args) => {
      calls.push([command, args]);
      if (command === 'arduino_board_listall') return '{}';
      return [{ id: 'one' }, { id: 'bad', resource_graph: k_bad_graph }, 'not a record', { id: 'two', resource_graph: k_graph }];
    });
    const boards = await all_boards(invoke);
    expect(boards.map((board) => board.id)).toEqual([...builtin_ids, 'one', 'two']);
    expect(calls).toEqual([['arduino_board_listall', undefined], ['get_custom_boards_v2', undefined]]);
    expect(console_error).toHaveBeenCalledTimes(2);
    expect(console_error.mock.calls.every(([message]) => message === '[BoardManager] Error loading user boards from backend')).toBe(true);
  });

  it.each<[string, Answer, boolean]>([
    ['a rejected listing', () => Promise.reject('disk on fire'), true],
    ['a listing that is not a list', () => ({ boards: [] }), true],
  ])('keeps the built-in boards after %s', async (_, answer, logged) => {
    expect(await load_user_boards(fake_invoke(answer))).toEqual([]);
    expect((await all_boards(fake_invoke(answer))).map((board) => board.id)).toEqual(builtin_ids);
    expect(console_error.mock.calls.some(([message]) => message === '[BoardManager] Error loading user boards from backend')).toBe(logged);
  });
});

describe('installed_core_boards', () => {
  it('keeps only visible boards with a name and a plain three-part FQBN (a hand-written listing of malformed and hidden entries)', () => {
    const listing = JSON.stringify({
      boards: [
        { name: 'Zero', fqbn: 'arduino:samd:mkrzero', platform: { metadata: { id: 'arduino:samd', maintainer: 'Zarn' } } },
        { name: 'Hidden', fqbn: 'arduino:samd:hidden', is_hidden: true },
        { name: 'With options', fqbn: 'arduino:samd:zero:cpu=x' },
        { name: 'Odd', fqbn: 'arduino:samd:../x' },
        { fqbn: 'arduino:samd:nameless' },
        'not a board',
      ],
    });
    expect(installed_core_boards(listing).map((board) => [board.id, board.name, board.vendor, board.arduino_core?.package])).toEqual([
      ['arduino:samd:mkrzero', 'Zero', 'Zarn', 'arduino:samd'],
    ]);
  });

  it.each<[string, unknown, boolean]>([
    ['no installed board', '{}', false],
    ['a text that is no JSON', 'Error: no config', true],
    ['a listing whose boards are not a list', '{"boards":{}}', true],
    ['no text at all', { boards: [] }, true],
  ])('gives no board for %s', (_, listing, logged) => {
    expect(installed_core_boards(listing)).toEqual([]);
    expect(console_error).toHaveBeenCalledTimes(logged ? 1 : 0);
  });
});

describe('delete_board', () => {
  it.each<[string, unknown, string]>([
    ['the core message', 'removed acme.uno', 'removed acme.uno'],
    ['an empty text for no result', null, ''],
  ])('resolves with %s', async (_, result, expected) => {
    const calls: unknown[][] = [];
    const invoke = fake_invoke((command, args) => (calls.push([command, args]), result));
    expect(await delete_board(invoke, 'acme.uno')).toBe(expected);
    expect(calls).toEqual([['uninstall_board', { boardId: 'acme.uno' }]]);
  });

  it.each<[string, unknown]>([
    ['a plain-text rejection', 'board is in use'],
    ['an error', new Error('board is in use')],
  ])('rethrows %s as an error with its text, logged', async (_, failure) => {
    await expect(delete_board(fake_invoke(() => Promise.reject(failure)), 'acme.uno')).rejects.toStrictEqual(new Error('board is in use'));
    expect(console_error).toHaveBeenCalledWith('Failed to delete board:', failure);
  });
});
