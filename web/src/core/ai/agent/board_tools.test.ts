import { describe, expect, it } from 'vitest';

import { parse_board_text } from '../../board_text/board_text';
import type { CompileIssue } from '../../compile_doctor/compile_issues';
import { board_capabilities, board_profile, k_diagnostics_scope, latest_diagnostics } from './board_tools';

const pins = [
  ['D13 (LED)', '13'],
  ['A0', 'A0'],
] as const;
const uno = { board: parse_board_text('arduino:avr:uno'), boardPackageId: 'arduino:avr:uno', coreVersion: '1.8.6', optionsComplete: true };

describe('the board profile', () => {
  it('states the target, whether it compiles and whether it simulates', () => {
    const profile = board_profile(uno, pins, null);
    expect(profile.target).toMatchObject({ coreId: 'arduino:avr', architecture: 'avr', ready: true, valid: true });
    expect([profile.compilation.ready, profile.simulation.available, profile.declarations.pins]).toEqual([true, true, 2]);
    const waiting = board_profile({ ...uno, board: parse_board_text('esp32:esp32:esp32'), coreVersion: '' }, [], null);
    expect([waiting.compilation.reason, waiting.simulation.available, waiting.declarations.pinSource]).toEqual(['当前 Core 或完整板卡参数尚未就绪', false, 'undeclared']);
  });

  // A text the core would refuse as a compile target is no valid target for the agent either.
  it.each([
    ['arduino:avr:nano:cpu=atmega328', { valid: true, board: 'nano', coreId: 'arduino:avr', options: 'cpu=atmega328' }],
    [' arduino:avr:uno ', { valid: true, board: 'uno', coreId: 'arduino:avr', options: '' }],
    ['arduino:avr:uno:', { valid: false, board: '', coreId: '', options: '' }],
    ['arduino:avr:uno:cpu', { valid: false, board: '', coreId: '', options: '' }],
    ['a:b:c:d:e', { valid: false, board: '', coreId: '', options: '' }],
    ['arduino:avr:', { valid: false, board: '', coreId: '', options: '' }],
  ])('reads the target %j', (fqbn, target) => {
    expect(board_profile({ ...uno, board: parse_board_text(fqbn) }, pins, null).target).toMatchObject(target);
  });

  it('pages the declared pins by query and says what is undeclared', () => {
    const profile = board_profile(uno, pins, null);
    expect(board_capabilities(profile, pins, { section: 'pins', query: 'led' })).toMatchObject({ status: 'declared', total: 1, records: [{ label: 'D13 (LED)', value: '13' }] });
    expect(board_capabilities(profile, pins, { section: 'routes' })).toMatchObject({ status: 'undeclared', records: [] });
    expect(() => board_capabilities(profile, pins, { section: 'wiring' })).toThrow('板卡能力查询参数无效');
  });
});

describe('the latest diagnostics', () => {
  it('keep twelve issues with their block and cut long texts', () => {
    const issue = (index: number) =>
      ({ title: `t${index}`, rawDiagnostic: 'e'.repeat(1_300), sourceFile: 'sketch.ino', sourceLine: index, ...(index === 0 ? { blockContext: { blockId: 'b1' } } : {}) }) as unknown as CompileIssue;
    const read = latest_diagnostics(Array.from({ length: 14 }, (_, index) => issue(index)));
    expect([read.scope, read.total, read.issues.length, read.issues[0].diagnostic.length]).toEqual([k_diagnostics_scope, 14, 12, 1_200]);
    expect(read.issues[0]).toMatchObject({ blockId: 'b1', line: 0 });
    expect(read.issues[1]).not.toHaveProperty('blockId');
  });
});
