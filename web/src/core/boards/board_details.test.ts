import { describe, expect, it } from 'vitest';
import { default_option_values, read_board_options } from './board_details';
import { base_of_board_text } from '../board_text/board_text';

const k_nano = JSON.stringify({
  fqbn: 'arduino:avr:nano',
  config_options: [
    {
      option: 'cpu',
      option_label: 'Processor',
      values: [
        { value: 'atmega328', value_label: 'ATmega328P' },
        { value: 'atmega328old', value_label: 'ATmega328P (Old Bootloader)', selected: true },
      ],
    },
    { option: 'empty', option_label: 'No values', values: [] },
    { option_label: 'No name', values: [{ value: 'x' }] },
    { option: 'bare', values: [{ value: 'a' }, { value_label: 'no value' }] },
  ],
});

describe('read_board_options', () => {
  it('reads the option menus and drops the unusable ones', () => {
    const options = read_board_options(k_nano);
    expect(options).toEqual([
      {
        option: 'cpu',
        label: 'Processor',
        values: [
          { value: 'atmega328', label: 'ATmega328P', selected: false },
          { value: 'atmega328old', label: 'ATmega328P (Old Bootloader)', selected: true },
        ],
      },
      { option: 'bare', label: 'bare', values: [{ value: 'a', label: 'a', selected: false }] },
    ]);
    expect(default_option_values(options)).toEqual({ cpu: 'atmega328old', bare: 'a' });
  });

  it.each(['', '  ', '{"fqbn":"arduino:avr:uno"}', 'not json', '[1]', 'null', '{"config_options":{}}'])('%j gives no options', (details) => {
    expect(read_board_options(details)).toEqual([]);
  });
});

it('base_of_board_text drops the options', () => {
  expect(base_of_board_text('arduino:avr:nano:cpu=atmega328old')).toBe('arduino:avr:nano');
  expect(base_of_board_text('arduino:avr:uno')).toBe('arduino:avr:uno');
});
