import { describe, expect, it } from 'vitest';
import { parse_board_text, text_of_board } from '../board_text/board_text';
import type { BoardOption } from './board_details';
import { constrained_menus, fqbn_options, full_board, full_fqbn, menu_schema, normalize_options, resolve_options, set_board_option } from './board_options';

const menu = (option: string, values: string[], selected = values[0]): BoardOption => ({
  option,
  label: option,
  values: values.map((value) => ({ value, label: value, selected: value === selected })),
});
const core = [menu('PSRAM', ['disabled', 'enabled', 'opi']), menu('FlashSize', ['4M', '8M', '16M'], '8M')];

describe('board options', () => {
  it('reads and writes FQBN options; a bare legacy FQBN gets its default', () => {
    expect(fqbn_options(parse_board_text('esp32:esp32:esp32s3:PSRAM=opi,FlashSize=16M'))).toEqual({ PSRAM: 'opi', FlashSize: '16M' });
    expect(full_fqbn(parse_board_text('esp32:esp32:esp32s3:PSRAM=x'), { PSRAM: 'opi', CDCOnBoot: 'cdc' })).toBe('esp32:esp32:esp32s3:CDCOnBoot=cdc,PSRAM=opi');
    expect(full_fqbn(parse_board_text('arduino:avr:nano'), {})).toBe('arduino:avr:nano:cpu=atmega328');
    expect(normalize_options({ a: 1, b: true, c: { id: 'x' }, 'bad key': 'v', d: 'no spaces!' })).toEqual({ a: '1', b: 'true', c: 'x' });
  });

  // The page's path for a pick: its options resolved against the menus, the board decoded once into the
  // workspace's state, its text made again for the compile request.
  it.each([
    ['esp32:esp32:esp32s3:PSRAM=opi', 'esp32:esp32:esp32s3:PSRAM=opi'],
    ['esp32:esp32:esp32s3:FlashSize=16M,PSRAM=enabled', 'esp32:esp32:esp32s3:FlashSize=16M,PSRAM=enabled'],
    ['esp32:esp32:esp32s3:PSRAM=opi,FlashSize=16M', 'esp32:esp32:esp32s3:FlashSize=16M,PSRAM=opi'],
    ['esp32:esp32:esp32s3:FlashSize=8M', 'esp32:esp32:esp32s3'],
    ['arduino:avr:nano', 'arduino:avr:nano:cpu=atmega328'],
    ['', ''],
  ])('a picked board %j reaches the request as %j', (pick, request) => {
    const resolved = resolve_options(menu_schema(core), fqbn_options(parse_board_text(pick)));
    expect(text_of_board(parse_board_text(full_fqbn(parse_board_text(pick), resolved.compile)))).toBe(request);
    expect(full_fqbn(parse_board_text(pick), resolved.compile)).toBe(request);
  });

  // The workspace's state takes the compiler's board typed from the picked board and the resolved
  // options: what decoding the request's text gave before, without making and reading that text.
  it.each([
    ['esp32:esp32:esp32s3', { PSRAM: 'opi', CDCOnBoot: 'cdc' }, 'esp32:esp32:esp32s3:CDCOnBoot=cdc,PSRAM=opi'],
    ['arduino:avr:nano', {}, 'arduino:avr:nano:cpu=atmega328'],
    ['arduino:avr:nano:cpu=atmega328old', {}, 'arduino:avr:nano:cpu=atmega328'],
    ['arduino:avr:nano', { cpu: 'atmega328old' }, 'arduino:avr:nano:cpu=atmega328old'],
    ['arduino:avr:uno', {}, 'arduino:avr:uno'],
    ['a:b:c', { cpu: 'x', CPU: 'y' }, null],
    ['', { cpu: 'x' }, null],
  ])('the compiler gets %j with %j as %j', (pick, options, request) => {
    const board = full_board(parse_board_text(pick), options);
    expect(board).toEqual(parse_board_text(request));
    expect(full_fqbn(parse_board_text(pick), options)).toBe(request ?? '');
  });

  it('resolves project options: defaults filled in, only differences compiled, unknown values dropped', () => {
    const schema = menu_schema(core);
    expect(resolve_options(schema, { PSRAM: 'opi', FlashSize: '8M', FlashMode: 'qio' })).toEqual({
      display: { PSRAM: 'opi', FlashSize: '8M' },
      compile: { PSRAM: 'opi' },
      dropped: { FlashMode: 'qio' },
    });
    expect(resolve_options(schema, { FlashSize: '32M' }).dropped).toEqual({ FlashSize: '32M' });
    expect(set_board_option(schema, { FlashSize: '16M' }, 'FlashSize', '8M')).toEqual({});
    expect(set_board_option(schema, {}, 'PSRAM', 'enabled')).toEqual({ PSRAM: 'enabled' });
    expect(set_board_option(schema, {}, 'bad key', 'x')).toEqual({});
  });

  it('constrains the core menus by a consistent package menu and refuses inconsistent ones', () => {
    const constrained = menu_schema(core, [menu('FlashSize', ['8M', '16M'], '16M')]);
    expect(constrained).toMatchObject({ defaults: { FlashSize: '16M' }, values: { FlashSize: ['8M', '16M'] } });
    const none = (option: string, values: string[]): BoardOption => ({ ...menu(option, values), values: values.map((value) => ({ value, label: value, selected: false })) });
    expect(menu_schema(core, [none('FlashSize', ['4M', '8M'])]).defaults.FlashSize).toBe('8M');
    expect.soft(() => menu_schema(core, [menu('USBMode', ['hwcdc'])])).toThrow('Board package declares menu USBMode, but the selected Core target does not provide it');
    expect.soft(() => menu_schema(core, [menu('PSRAM', ['disabled', 'disabled'])])).toThrow('Board package menu PSRAM contains an invalid or duplicate value');
    expect.soft(() => menu_schema(core, [menu('PSRAM', ['quad'])])).toThrow('Board package menu PSRAM declares unsupported Core value quad');
    expect.soft(() => menu_schema(core, [none('FlashSize', ['4M', '16M'])])).toThrow('Board package menu FlashSize excludes the Core default without declaring a replacement');
    expect.soft(() => menu_schema(core, [menu('PSRAM', ['opi']), menu('PSRAM', ['opi'])])).toThrow('Invalid or duplicate board-package menu: PSRAM');
    expect.soft(() => menu_schema(core, [{ ...menu('PSRAM', []), values: [] }])).toThrow('Board package menu PSRAM has no allowed values');
  });

  it('shows the constrained menus with the package labels before the core labels', () => {
    const labelled: BoardOption = { option: 'FlashSize', label: 'Flash', values: [{ value: '8M', label: '', selected: true }, { value: '16M', label: 'Big', selected: false }] };
    const core_with_labels = [core[0], { ...core[1], values: core[1].values.map((value) => ({ ...value, label: `${value.value}B` })) }];
    expect(constrained_menus(core_with_labels, [labelled])[1].values.map((value) => value.label)).toEqual(['8MB', 'Big']);
    expect(constrained_menus(core, [])).toEqual(core);
    expect(() => constrained_menus(core, [menu('PSRAM', ['quad'])])).toThrow('Board package menu PSRAM declares unsupported Core value quad');
  });
});
