import { beforeAll, describe, expect, it } from 'vitest';

import { loadWorkspace, prepareBlocks } from '../arduino';
import { read_project_map } from './project_map';

beforeAll(() => prepareBlocks());

const project = () =>
  loadWorkspace({
    variables: [{ name: 'count', id: 'v1', type: '' }],
    blocks: {
      languageVersion: 0,
      blocks: [
        {
          type: 'controls_loop_custom',
          id: 'loop',
          inputs: {
            DO: {
              block: {
                type: 'variables_set',
                id: 'set',
                fields: { VAR: { id: 'v1' } },
                next: { block: { type: 'io_shift_out', id: 's1' } },
              },
            },
          },
        },
      ],
    },
  });
const catalogue = [{ type: 'io_shift_out', library_id: 'shift', source: 'manifest' as const, hardware: { resources: [{ kind: 'pwm' }] }, dependencies: [{ id: 'ShiftLib' }] }];

describe('the project map', () => {
  it('gives the roots and counts, then sections in filtered pages', () => {
    const workspace = project();
    const overview = read_project_map(workspace, 'arduino:avr:uno', catalogue, {}) as { roots: { id: string; blocks: number }[]; libraries: number; variables: number };
    expect(overview.roots).toEqual([expect.objectContaining({ id: 'loop', type: 'controls_loop_custom', blocks: 3 })]);
    expect([overview.libraries, overview.variables]).toEqual([1, 1]);
    const rows = (section: string, query = '') => (read_project_map(workspace, 'arduino:avr:uno', catalogue, { section, query }) as { rows: unknown[] }).rows;
    expect(rows('variables')).toEqual([{ name: 'count', type: '', references: ['set'] }]);
    expect(rows('libraries', 'shift')).toEqual([{ libraryId: 'shift', types: ['io_shift_out'], blocks: 1, dependencies: ['ShiftLib'] }]);
    expect(rows('hardware', 'shift')).toEqual([{ type: 'io_shift_out', blocks: 1, libraryId: 'shift', resources: [{ kind: 'pwm' }], status: 'author-declared' }]);
    expect(rows('blocks', 'io_shift_out')).toEqual([{ id: 's1', type: 'io_shift_out', label: expect.any(String), rootId: 'loop' }]);
    expect(() => read_project_map(workspace, 'arduino:avr:uno', catalogue, { section: 'wires' })).toThrow('工程地图查询参数无效');
    workspace.dispose();
  });
});
