import { translator } from '../../i18n/i18n';
import { describe, expect, it } from 'vitest';
import { board_build_readiness, board_card_facts, board_categories, board_category, board_card_picture, board_name, builtin_pin_table, system_boards, with_legacy_defaults, type BoardRecord } from './catalogue';
import { parse_board_text, text_of_board } from '../board_text/board_text';
import { PinRegistry, k_undeclared_pin, normalize_pin_options } from './pin_registry';

const pin = (fqbn: string, value: string) => builtin_pin_table(parse_board_text(fqbn)).find((entry) => entry.value === value);

const custom = { parts: parse_board_text('arduino:avr:uno'), is_custom: true, icon: './img/board.png', path: '/data/My Boards/glow/' };

describe('built-in board catalogue', () => {
  it('lists ten boards, C5 first, with pins, core and the fallback texts', () => {
    const boards = system_boards();
    expect(boards.map((board) => board.id)).toHaveLength(10);
    expect(boards[0]).toMatchObject({ id: 'esp32:esp32:esp32c5', vendor: 'Zarn', version: '', arduino_core: { package: 'esp32:esp32' } });
    expect(boards[6]).toMatchObject({ name: 'Arduino Uno', arduino_core: { package: 'arduino:avr' } });
    expect(boards[6].pins).toHaveLength(20);
    expect([board_name('vendor:x:y'), board_name('arduino:avr:mega')]).toEqual(['vendor:x:y', 'Arduino Mega 2560']);
    const legacy = (text: string) => text_of_board(with_legacy_defaults(parse_board_text(text)!));
    expect(legacy('arduino:avr:nano')).toBe('arduino:avr:nano:cpu=atmega328');
    expect(legacy('arduino:avr:uno')).toBe('arduino:avr:uno');
    expect(legacy('arduino:avr:nano:cpu=atmega328old')).toBe('arduino:avr:nano:cpu=atmega328old');
  });

  it.each([
    ['a built-in board', { parts: parse_board_text('arduino:avr:nano:cpu=atmega328') }, { kind: 'image', url: '/boards/arduino.svg' }],
    ['another board of a built-in family', { parts: parse_board_text('arduino:avr:leonardo') }, { kind: 'image', url: '/boards/arduino.svg' }],
    ['a board of another core', { parts: parse_board_text('arduino:samd:mkrzero') }, { kind: 'image', url: '/boards/board.svg' }],
    ['a package board whose icon passed', { ...custom, quality_report: { checks: [{ code: 'board-icon' }] } }, { kind: 'image', url: '/local-file/data/My%20Boards/glow/img/board.png' }],
    ['a package icon that is no image', { ...custom, icon: 'README', quality_report: { checks: [{ code: 'board-icon' }] } }, { kind: 'text', text: 'README' }],
    ['a package icon the check refused', { ...custom, quality_report: { checks: [{ code: 'missing-icon-file' }] } }, null],
    ['a remote package icon', { ...custom, icon: 'https://example.invalid/a.png', quality_report: { checks: [{ code: 'remote-icon' }] } }, null],
    ['a package without an icon', { ...custom, icon: '', quality_report: { checks: [{ code: 'missing-icon' }] } }, { kind: 'image', url: '/boards/arduino.svg' }],
  ])('shows %s with its picture', (_, board, picture) => {
    expect(board_card_picture({ icon: '', ...board } as BoardRecord)).toEqual(picture);
  });

  it.each([
    ['a built-in board', { vendor: 'Zarn', author: 'Zarn', version: '', pins: builtin_pin_table(parse_board_text('arduino:avr:uno')), arduino_core: { package: 'arduino:avr' } }, 'Zarn · 20 pins'],
    ['a board of an installed core', { vendor: 'Arduino', author: 'Arduino', version: '', pins: [], arduino_core: { package: 'arduino:samd' } }, 'Arduino · Core arduino:samd'],
    ['a package without pins or core', { vendor: '', author: 'Ann', version: '1.0.0', pins: [] }, 'Ann · v1.0.0'],
  ])('sums up %s by what is known', (_, board, line) => {
    expect(board_card_facts(board, translator('en-US'))).toBe(line);
  });

  it('finds the pin table of a full FQBN through its base and gives each pin its capability words and risks', () => {
    expect(builtin_pin_table(parse_board_text('esp32:esp32:esp32s3:PSRAM=opi'))).toHaveLength(36);
    expect(pin('esp32:esp32:esp32', '34')?.capabilities).toEqual(['digital', 'digital-input', 'adc']);
    expect(pin('arduino:avr:uno', '3')?.capabilities).toEqual(['digital', 'digital-input', 'digital-output', 'pwm']);
    expect(pin('arduino:avr:uno', 'A0')?.capabilities).toEqual(['digital', 'digital-input', 'digital-output']);
    expect(pin('arduino:avr:nano', 'A7')?.capabilities).not.toContain('digital-output');
    expect(pin('arduino:avr:uno', '0')?.risks?.map((risk) => risk.code)).toEqual(['serial0-rx-upload-conflict']);
    expect(pin('esp32:esp32:esp32s3', '19')?.risks?.map((risk) => risk.code)).toEqual([
      'usb-interface-conflict-cdconboot',
      'usb-interface-conflict-jtagadapter',
      'usb-interface-conflict-uploadmode',
    ]);
    expect(pin('esp32:esp32:esp32', '4')?.risks?.[0]).toMatchObject({ code: 'adc2-wifi-conflict', when: { features: ['wifi'] }, roles: ['adc'] });
  });

  it('decides build readiness', () => {
    const custom = (report: BoardRecord['quality_report'], usable?: boolean): BoardRecord => ({
      ...system_boards()[0],
      id: 'acme.board',
      fqbn: 'acme:avr:board',
      is_custom: true,
      quality_report: report,
      usable,
    });
    const boards = [...system_boards(), custom({ status: 'passed', validated_consumers: [] }, true)];
    expect(board_build_readiness(boards, 'arduino:avr:uno').status).toBe('ready');
    expect(board_build_readiness(boards, 'acme:avr:board', 'acme.board').status).toBe('uncertified');
    expect(board_build_readiness([custom({ status: 'passed', validated_consumers: ['runtime-loader'] }, true)], 'acme:avr:board', 'acme.board').status).toBe('ready');
    expect(board_build_readiness([custom({ status: 'passed', validated_consumers: ['runtime-loader'] })], 'acme:avr:board', 'acme.board').status).toBe('unusable');
    expect(board_build_readiness(boards, 'x:y:z')).toMatchObject({ canBuild: false, status: 'missing', reason: '当前编译目标 x:y:z 没有可用的板卡定义。' });
    expect(board_build_readiness(boards, 'x:y:z', 'pkg').reason).toBe('工程需要板卡包 pkg，但当前没有安装该精确包。');
  });
});

describe('pin registry', () => {
  it('normalises pins: tokens, numbers, labels; drops bad and repeated values', () => {
    expect(normalize_pin_options(['A0', ['LED', 13], { name: 'x', value: '007' }, { label: 'long', value: 'a'.repeat(129) }, ['dup', 'a0'], { label: 'GPIO 2', id: 2, capabilities: ['PWM', 'digital_output', ' '] }])).toEqual([
      { label: 'A0', value: 'A0', capabilities: null },
      { label: 'LED', value: '13', capabilities: null },
      { label: 'GPIO 2', value: '2', capabilities: ['pwm', 'digital-output'] },
    ]);
  });

  it('resolves the active board: registered pins, built-in fallback, or the sentinel for custom boards', () => {
    const registry = new PinRegistry();
    registry.activate({ fqbn: 'arduino:avr:uno' });
    expect(registry.resolve([['13', '13']])).toEqual([['13', '13']]);
    registry.register({ fqbn: 'arduino:avr:uno' }, [['D2', '2']]);
    expect(registry.resolve([['13', '13']])).toEqual([['D2', '2']]);
    registry.register({ fqbn: 'acme:avr:x', packageId: 'acme', isCustom: true }, []);
    registry.activate({ fqbn: 'acme:avr:x', packageId: 'acme', isCustom: true });
    expect(registry.resolve([['13', '13']])).toEqual([['未声明引脚', k_undeclared_pin]]);
  });

  it('offers pins by capability, marking pins without capability data', () => {
    const registry = new PinRegistry();
    registry.register({ fqbn: 'b' }, [{ label: 'P1', value: '1', capabilities: ['adc'] }, { label: 'P2', value: '2', capabilities: ['pwm'] }]);
    expect(registry.resolveCapability({ fqbn: 'b' }, 'pwm')).toEqual([['P2', '2']]);
    expect(registry.resolveCapability({ fqbn: 'b' }, 'digital')).toEqual([['未声明引脚', k_undeclared_pin]]);
    registry.register({ fqbn: 'c' }, [['P1', '1']]);
    expect(registry.resolveCapability({ fqbn: 'c' }, 'analog')).toEqual([['P1（能力未声明）', '1']]);
  });
});

describe('new-project categories', () => {
  const custom = (fqbn: string, catalog_vendor?: string): BoardRecord => ({ ...system_boards()[0], id: `pkg-${fqbn}`, fqbn, parts: parse_board_text(fqbn), is_custom: true, ...(catalog_vendor ? { catalog_vendor } : {}) });

  it('orders custom, esp32, arduino, vendor categories, then other', () => {
    const boards = [...system_boards(), custom('acme:samd:one', ' ACME '), custom('zeta:avr:x'), custom('beta:avr:y', 'Beta')];
    expect(board_categories(boards)).toEqual(['all', 'custom', 'esp32', 'arduino', 'vendor:acme', 'vendor:beta']);
    expect(board_categories(system_boards())).toEqual(['all', 'esp32', 'arduino']);
    expect(board_category(custom('esp32:esp32:kit', 'Acme'))).toBe('vendor:acme');
    expect(board_category({ ...system_boards()[0], fqbn: 'rp2040:rp2040:pico', parts: parse_board_text('rp2040:rp2040:pico') })).toBe('other');
  });
});
