import { translator } from '../../i18n/i18n';
import { describe, expect, it } from 'vitest';
import { builtin_pin_table, system_boards } from './catalogue';
import { capability_text, filter_pin_cards, pin_card_counts, pin_cards, pin_label_text } from './pin_cards';
import { run_pin_preflight, type BoardPinList, type PreflightBlock } from './pin_preflight';
import { parse_board_text } from '../board_text/board_text';

const boards: BoardPinList[] = system_boards().map((board) => ({ name: board.name, fqbn: board.fqbn, board: board.parts, pins: board.pins, packageId: board.id, isCustom: false }));
const uno = boards.find((board) => board.fqbn === 'arduino:avr:uno')!;

function write(id: string, pin: string): PreflightBlock[] {
  const selector: PreflightBlock = { id: `${id}-pin`, type: 'board_pin_selector', fields: { PIN: pin }, inputs: {} };
  return [{ id, type: 'write_digital', fields: {}, inputs: { PIN: selector } }, selector];
}

describe('pin cards', () => {
  const report = run_pin_preflight({ blocks: [...write('a', '13'), ...write('b', '0')], board: parse_board_text('arduino:avr:uno'), boards });
  const cards = pin_cards(report, uno.pins);

  it('lists every board pin, pins in use first, with their state', () => {
    expect(cards).toHaveLength(uno.pins.length);
    expect(cards.slice(0, 2).map((card) => [card.pin.value, card.state])).toEqual([
      ['0', 'risk'],
      ['13', 'used'],
    ]);
    const tx = cards.find((card) => card.pin.value === '1')!;
    expect([tx.state, tx.boardNoticeOnly]).toEqual(['risk', true]);
    expect(cards.find((card) => card.pin.value === '7')?.state).toBe('unused');
  });

  it('filters by state and searches pins, risks and usages', () => {
    const counts = pin_card_counts(cards);
    expect(counts.used).toBe(2);
    expect(counts.all).toBe(uno.pins.length);
    expect(counts.unused).toBe(uno.pins.length - 2);
    expect(counts.attention).toBeGreaterThanOrEqual(3);
    expect(filter_pin_cards(cards, 'attention').map((card) => card.pin.value).slice(0, 2)).toEqual(['0', '13']);
    expect(filter_pin_cards(cards, 'all', 'write_digital').map((card) => card.pin.value)).toEqual(['0', '13']);
    expect(filter_pin_cards(cards, 'all', 'sck').map((card) => card.pin.value)).toContain('13');
    expect(filter_pin_cards(cards, 'unused', 'no such pin')).toEqual([]);
  });
});

describe("a pin card's texts", () => {
  const chinese = translator('zh-CN');
  const english = translator('en-US');
  const esp32 = builtin_pin_table(parse_board_text('esp32:esp32:esp32'));
  const pin = (value: string) => esp32.find((entry) => entry.value === value)!;

  it.each([
    { pin: '23', zh: ['GPIO 23 (VSPI MOSI)', '数字, 数字输入, 数字输出, PWM'], en: ['GPIO 23 (VSPI MOSI)', 'digital, digital input, digital output, PWM'] },
    { pin: '36', zh: ['GPIO 36 (VP, 仅输入)', '数字, 数字输入, 模拟输入'], en: ['GPIO 36 (VP, Input Only)', 'digital, digital input, analog input'] },
    { pin: '1', zh: ['GPIO 1 (TX0)', '数字, 数字输入, 数字输出, PWM, 串口发送, 串口接收'], en: ['GPIO 1 (TX0)', 'digital, digital input, digital output, PWM, UART TX, UART RX'] },
  ])('names ESP32 pin $pin in either language', ({ pin: value, zh, en }) => {
    const entry = pin(value);
    expect([pin_label_text(entry.label, chinese), capability_text(entry.capabilities!, chinese)]).toEqual(zh);
    expect([pin_label_text(entry.label, english), capability_text(entry.capabilities!, english)]).toEqual(en);
  });

  it("shows a capability a board package names itself as it is", () => {
    expect(capability_text(['digital', 'touch-sense'], chinese)).toBe('数字, touch-sense');
  });
});
