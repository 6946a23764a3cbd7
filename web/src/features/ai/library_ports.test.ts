// @vitest-environment jsdom
import { describe, expect, it, vi } from 'vitest';

import { parse_board_text } from '../../core/board_text/board_text';
import { library_ports, library_target } from './library_ports';

const invoke = vi.hoisted(() => vi.fn(async (command: string, _args?: unknown): Promise<unknown> => {
  throw new Error(`refused ${command}`);
}));
vi.mock('../../bridge/ipc', () => ({ invoke, listen: async () => () => {} }));

const ready = { boardPackageId: 'arduino:avr:nano', coreVersion: '1.8.6', optionsComplete: true };

describe('the library ports of the panel', () => {
  // The board enters the panel typed; what reaches the core is the text the workspace builds for.
  it('sends the board text as the workspace writes it', async () => {
    const board = parse_board_text('arduino:avr:nano:cpu=atmega328old');
    expect(library_target(board, ready)).toEqual({ fqbn: 'arduino:avr:nano:cpu=atmega328old', board: 'arduino:avr:nano', architecture: 'avr', boardPackageId: 'arduino:avr:nano', coreVersion: '1.8.6' });
    await expect(library_ports(board, ready, () => {}).compile('void setup(){}\nvoid loop(){}', 'token', new AbortController().signal)).rejects.toThrow(
      'refused compile_ai_candidate',
    );
    expect(invoke).toHaveBeenCalledWith('compile_ai_candidate', expect.objectContaining({ fqbn: 'arduino:avr:nano:cpu=atmega328old', boardPackageId: 'arduino:avr:nano', libraryToken: 'token' }));
  });

  it('has no target without a board, its options or its core', () => {
    expect(library_target(null, ready)).toBeNull();
    expect(library_target(parse_board_text('arduino:avr:uno'), { ...ready, optionsComplete: false })).toBeNull();
    expect(library_target(parse_board_text('arduino:avr:uno'), { ...ready, coreVersion: '' })).toBeNull();
  });
});
