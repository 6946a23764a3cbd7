import { describe, expect, it } from 'vitest';
import { builtin_pin_table, system_boards } from './catalogue';
import { k_undeclared_pin } from './pin_registry';
import { preflight_block_line, run_pin_preflight, type BoardPinList, type PreflightBlock } from './pin_preflight';
import { parse_board_text } from '../board_text/board_text';

const boards: BoardPinList[] = system_boards().map((board) => ({ name: board.name, fqbn: board.fqbn, board: board.parts, pins: board.pins, packageId: board.id, isCustom: false }));
let next = 0;
const selector = (pin: string): PreflightBlock => ({ id: `s${++next}`, type: 'board_pin_selector', fields: { PIN: pin }, inputs: {} });
const number = (n: number): PreflightBlock => ({ id: `n${++next}`, type: 'math_number', fields: { NUM: n }, inputs: {} });
const text = (t: string): PreflightBlock => ({ id: `t${++next}`, type: 'text', fields: { TEXT: t }, inputs: {} });
const variable = (): PreflightBlock => ({ id: `v${++next}`, type: 'var_ref_custom', fields: { NAME: 'p' }, inputs: {} });
const block = (type: string, inputs: Record<string, PreflightBlock | null>, fields: Record<string, unknown> = {}): PreflightBlock => ({
  id: `b${++next}`,
  type,
  fields,
  inputs,
});

function check(fqbn: string, blocks: PreflightBlock[], extra: { options?: Record<string, string>; code?: string } = {}) {
  const all = blocks.flatMap((item) => [item, ...Object.values(item.inputs).filter((input): input is PreflightBlock => input !== null)]);
  return run_pin_preflight({ blocks: all, board: parse_board_text(fqbn), boards, ...extra });
}
const codes = (report: ReturnType<typeof check>) => report.issues.map((issue) => [issue.code, issue.severity]);

describe('pin preflight', () => {
  it.each([
    ['a pin the board does not have', 'arduino:avr:uno', [block('write_digital', { PIN: number(99) })], [['pin-not-on-board', 'warning']]],
    ['LED_BUILTIN without an alias for it', 'arduino:avr:uno', [block('write_digital', { PIN: text('LED_BUILTIN') })], [['pin-not-on-board', 'warning']]],
    ['an analog read on Uno A0 (no adc word)', 'arduino:avr:uno', [block('io_analog_read', { PIN: selector('A0') })], [['pin-capability-mismatch', 'warning']]],
    ['a pin from a variable', 'arduino:avr:uno', [block('io_digital_read', { PIN: variable() })], [['dynamic-pin-expression', 'notice']]],
    ['a missing pin input', 'arduino:avr:uno', [block('io_digital_read', { PIN: null })], [['missing-pin-input', 'warning']]],
    ['an invalid literal', 'arduino:avr:uno', [block('io_digital_read', { PIN: text('007') })], [['invalid-pin-literal', 'warning']]],
    ['ShiftOut with data and clock on 4', 'arduino:avr:uno', [block('io_shift_out', { DATA_PIN: selector('4'), CLOCK_PIN: number(4) })], [['same-block-pin-collision', 'blocker']]],
    ['the undeclared-pin sentinel', 'arduino:avr:uno', [block('write_digital', { PIN: selector(k_undeclared_pin) })], [['undeclared-pin-sentinel', 'blocker'], ['invalid-pin-literal', 'warning']]],
    ['a digital input and output on GPIO 5', 'esp32:esp32:esp32', [block('io_digital_read', { PIN: selector('5') }), block('write_digital', { PIN: selector('5') })], []],
    ['a servo and a digital output on GPIO 5', 'esp32:esp32:esp32', [block('write_servo', { PIN: selector('5') }), block('write_digital', { PIN: selector('5') })], [['exclusive-pin-reused', 'warning']]],
    ['a digital write on Uno pin 0', 'arduino:avr:uno', [block('write_digital', { PIN: selector('0') })], [['pin-risk', 'warning']]],
  ] as [string, string, PreflightBlock[], string[][]][])('%s', (_name, fqbn, blocks, expected) => {
    expect(codes(check(fqbn, blocks))).toEqual(expected);
  });

  it('reports a pin outside the board with its text, and a collision stops the build with the log line', () => {
    const outside = check('arduino:avr:uno', [block('write_digital', { PIN: number(99) })]);
    expect(outside.issues[0]).toMatchObject({
      title: '数字输出使用了板卡清单外的引脚 99',
      detail: '当前官方板卡数据为“Arduino Uno”。这可能是别名或接线错误，第一阶段只提示，不阻断编译。',
    });
    expect(outside.canCompile).toBe(true);
    const collision = check('arduino:avr:uno', [block('io_shift_out', { DATA_PIN: selector('4'), CLOCK_PIN: selector('4') })]);
    expect(collision.canCompile).toBe(false);
    expect(preflight_block_line(collision, 'compile', false)).toBe('[引脚体检] 已阻止编译：ShiftOut内部引脚重复');
    expect(preflight_block_line(collision, 'upload', true)).toBe('[Pin Preflight] Blocked upload: ShiftOut内部引脚重复');
  });

  it('shows a blocker risk of a board without verified pin data as a warning, and blocks with verified data', () => {
    const risk = { code: 'strap', severity: 'blocker', title: '启动引脚' } as const;
    const pins = [{ label: 'D5', value: '5', capabilities: ['digital'], risks: [risk] }];
    const issue = (level: 'verified' | 'publisher') =>
      run_pin_preflight({
        blocks: [block('write_digital', { PIN: selector('5') }), selector('5')],
        board: parse_board_text('acme:avr:board'),
        boards: [{ name: 'Acme', fqbn: 'acme:avr:board', board: parse_board_text('acme:avr:board'), pins, packageId: 'acme', isCustom: true, pinEvidenceLevel: level }],
      }).issues.find((item) => item.code === 'pin-risk');
    expect(issue('publisher')).toMatchObject({ severity: 'warning', downgraded: true, detail: '当前用法命中了板卡声明的引脚风险。 此数据尚未达到 Zarn 已验证级别，因此只警告、不阻止。' });
    expect(issue('verified')).toMatchObject({ severity: 'blocker', detail: '当前用法命中了板卡声明的引脚风险。' });
    expect(issue('verified')?.downgraded).toBeUndefined();
  });

  // package id → the list checked against: the package's own among lists of the same board, none for another id
  it.each([
    ['acme', 'Acme'],
    ['beta', 'Beta'],
    ['gamma', ''],
  ])('with the package %j the pins are those of %j', (packageId, name) => {
    const list = (name: string, id: string): BoardPinList => ({ name, fqbn: 'acme:avr:board', board: parse_board_text('acme:avr:board'), pins: [], packageId: id, isCustom: true });
    const report = run_pin_preflight({ blocks: [], board: parse_board_text('acme:avr:board:cpu=x'), boards: [list('Beta', 'beta'), list('Acme', 'acme')], packageId });
    expect(report.boardName).toBe(name);
  });

  it('applies board risks only under their options, features and roles', () => {
    const adc2 = (code?: string, type = 'io_analog_read') => codes(check('esp32:esp32:esp32', [block(type, { PIN: selector('4') })], { code }));
    expect(adc2()).toEqual([]);
    expect(adc2('#include <WiFi.h>')).toEqual([['pin-risk', 'warning']]);
    expect(adc2('WiFi.begin();', 'write_digital')).toEqual([]);
    const usb = (UploadMode: string) => codes(check('esp32:esp32:esp32s3', [block('write_digital', { PIN: selector('19') })], { options: { UploadMode } }));
    expect(usb('cdc')).toEqual([['pin-risk', 'warning']]);
    expect(usb('default')).toEqual([]);
  });

  it('without a pin list: a notice, and a blocker when pin blocks exist', () => {
    const report = check('acme:avr:thing', [block('write_digital', { PIN: selector('3') })]);
    expect(report.status).toBe('unsupported-board');
    expect(codes(report)).toEqual([
      ['unsupported-board', 'notice'],
      ['missing-trusted-pin-catalog', 'blocker'],
    ]);
    expect(codes(check('acme:avr:thing', []))).toEqual([['unsupported-board', 'notice']]);
    expect(builtin_pin_table(parse_board_text('acme:avr:thing'))).toEqual([]);
    expect(builtin_pin_table(null)).toEqual([]);
  });
});
