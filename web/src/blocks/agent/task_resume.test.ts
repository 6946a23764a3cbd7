import { beforeAll, describe, expect, it } from 'vitest';

import type { CandidateAnswer } from '../../core/ai/agent/candidate_compile';
import { parse_board_text } from '../../core/board_text/board_text';
import { task_draft } from '../../core/ai/agent/task_draft';
import { loadWorkspace, prepareBlocks } from '../arduino';
import { new_agent_session, workspace_tools } from './agent_tools';
import { serialise_workspace } from './staging';
import { resume_session, session_state } from './task_resume';

beforeAll(() => prepareBlocks());

const project = () =>
  loadWorkspace({
    blocks: {
      languageVersion: 0,
      blocks: [
        {
          type: 'controls_loop_custom',
          id: 'loop',
          inputs: { DO: { block: { type: 'io_digital_write', id: 'w1', inputs: { PIN: { shadow: { type: 'board_pin_selector', fields: { PIN: '13' } } } } } } },
        },
      ],
    },
  });

// A session that read the loop, checked the write's schema and staged a placed graph of two writes.
async function staged_draft() {
  const workspace = project();
  const session = new_agent_session();
  const tools = workspace_tools(
    { workspace: () => workspace, board: parse_board_text('arduino:avr:uno'), autoApply: false, compile: async () => ({}) as CandidateAnswer, step: () => {} },
    session,
  );
  await tools.get('read_workspace')!.run({});
  await tools.get('get_block_schema')!.run({ type: 'io_digital_write' });
  await tools.get('stage_blocks')!.run({
    summary: 'two writes',
    nodes: [
      { key: 'a', type: 'io_digital_write', next: 'b' },
      { key: 'b', type: 'io_digital_write' },
    ],
    placements: [{ action: 'append', blockId: 'w1', node: 'a' }],
  });
  const identity = { workspaceSha256: 'a'.repeat(64), target: '{}', libraries: '[]' };
  return { workspace, draft: JSON.parse(JSON.stringify(task_draft('t1', 'paused', 'two writes', identity, session_state(session), 1))) };
}

describe('resuming a saved task', () => {
  it('rebuilds the staging on the unchanged workspace', async () => {
    const { workspace, draft } = await staged_draft();
    const before = serialise_workspace(workspace);
    const session = resume_session(draft, workspace);
    expect(session.stagedEdits.length).toBe(1);
    expect([...session.nodes.keys()]).toEqual(['a', 'b']);
    expect(session.checkedTypes.has('io_digital_write')).toBe(true);
    expect(serialise_workspace(workspace)).toBe(before);
  });

  it('refuses a block that is gone and a graph that no longer builds its edits', async () => {
    const { workspace, draft } = await staged_draft();
    for (const nodes of [[draft.nodes[0]], [{ key: 'a', type: 'io_digital_write' }, draft.nodes[1]]]) {
      expect(() => resume_session({ ...draft, nodes }, workspace)).toThrow('恢复图与暂存编辑不一致');
    }
    workspace.getBlockById('w1')!.dispose(false);
    expect(() => resume_session(draft, workspace)).toThrow('恢复的工程积木已不存在');
  });
});
