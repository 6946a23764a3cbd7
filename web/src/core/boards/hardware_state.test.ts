import { describe, expect, it } from 'vitest';
import type { BoardOption } from './board_details';
import { parse_board_text } from '../board_text/board_text';
import { full_fqbn, menu_schema } from './board_options';
import {
  activate_board,
  choose_board_option,
  initial_board_state,
  installed_cores_signature,
  replace_board_options,
  schema_failed,
  with_schema,
} from './hardware_state';

const menu = (option: string, values: string[], selected = values[0]): BoardOption => ({
  option,
  label: option,
  values: values.map((value) => ({ value, label: value, selected: value === selected })),
});
const s3 = menu_schema([menu('PSRAM', ['disabled', 'opi']), menu('FlashSize', ['4M', '8M', '16M'], '8M')]);
const nothing_cached = () => undefined;

describe('hardware state: the active board and its options', () => {
  it('switches boards, adopting the options written in the FQBN, and ignores a switch to what is shown', () => {
    const state = activate_board(initial_board_state(), parse_board_text('esp32:esp32:esp32s3:PSRAM=opi'), undefined, nothing_cached);
    expect(state).toMatchObject({ board: parse_board_text('esp32:esp32:esp32s3'), activeBoard: 'esp32:esp32:esp32s3', activeBoardPackageId: 'esp32:esp32:esp32s3', boardOptions: { PSRAM: 'opi' } });
    expect(state.boardOptionsStatus).toBe('loading');
    expect(activate_board(state, parse_board_text('esp32:esp32:esp32s3'), undefined, nothing_cached)).toBe(state);
  });

  it('keeps the options when only the package changes, and looks the schema up again', () => {
    const first = with_schema(activate_board(initial_board_state(), parse_board_text('esp32:esp32:esp32s3:PSRAM=opi'), undefined, nothing_cached), s3);
    const next = activate_board(first, parse_board_text('esp32:esp32:esp32s3:PSRAM=opi'), 'vendor:s3-kit', nothing_cached);
    expect(next).toMatchObject({ activeBoardPackageId: 'vendor:s3-kit', boardOptions: { PSRAM: 'opi' }, boardOptionsStatus: 'loading' });
    expect([next.refresh, next.generation]).toEqual([first.refresh + 1, first.generation + 1]);
  });

  it('resolves at once against a cached schema', () => {
    const state = activate_board(initial_board_state(), parse_board_text('esp32:esp32:esp32s3:FlashSize=16M'), undefined, () => s3);
    expect(state).toMatchObject({
      boardOptionsStatus: 'resolved',
      resolvedBoardOptions: { FlashSize: '16M' },
      displayBoardOptions: { PSRAM: 'disabled', FlashSize: '16M' },
    });
  });

  it('drops a value equal to the default from the project and the compiled FQBN', () => {
    const state = with_schema(activate_board(initial_board_state(), parse_board_text('esp32:esp32:esp32s3:FlashSize=16M'), undefined, nothing_cached), s3);
    const back = choose_board_option(state, 'FlashSize', '8M');
    expect([back.boardOptions, full_fqbn(parse_board_text(back.activeBoard), back.resolvedBoardOptions)]).toEqual([{}, 'esp32:esp32:esp32s3']);
    expect(choose_board_option(state, 'bad key', 'x')).toBe(state);
  });

  it('lists an option the menus lack as dropped until it is removed', () => {
    const state = with_schema(activate_board(initial_board_state(), parse_board_text('esp32:esp32:esp32s3:FlashSize=32M'), undefined, nothing_cached), s3);
    expect([state.droppedBoardOptions, state.resolvedBoardOptions]).toEqual([{ FlashSize: '32M' }, {}]);
    expect(replace_board_options(state, {}).droppedBoardOptions).toEqual({});
  });

  it.each([
    ['a stock board without options falls back to the core defaults', false, {}, 'core-default'],
    ['a stock board with options stays unverified', false, { PSRAM: 'opi' }, 'unverified'],
    ['a custom board is never silently defaulted', true, {}, 'unverified'],
  ] as const)('when the menus cannot be read: %s', (_, custom, options, status) => {
    const state = schema_failed(replace_board_options(initial_board_state(), options), custom);
    expect([state.boardOptionsStatus, state.droppedBoardOptions, state.resolvedBoardOptions]).toEqual([status, options, {}]);
  });

  it('re-checks options changed without a schema: unverified while any remain', () => {
    const failed = schema_failed(replace_board_options(initial_board_state(), { PSRAM: 'opi' }), false);
    const cleared = choose_board_option(replace_board_options(failed, {}), 'PSRAM', 'opi');
    expect(cleared).toMatchObject({ boardOptionsStatus: 'unverified', droppedBoardOptions: { PSRAM: 'opi' } });
    expect(replace_board_options(cleared, {}).boardOptionsStatus).toBe('core-default');
  });

  it('writes the installed cores as one sorted signature', () => {
    const signature = installed_cores_signature([
      { id: 'esp32:esp32', installed: '3.0.7' },
      { id: 'arduino:avr', installed: '1.8.6' },
    ]);
    expect(signature).toBe('arduino:avr@1.8.6|esp32:esp32@3.0.7');
    expect(installed_cores_signature([{ id: 'arduino:avr', installed: '1.8.7' }, { id: 'esp32:esp32', installed: '3.0.7' }])).not.toBe(signature);
  });
});
