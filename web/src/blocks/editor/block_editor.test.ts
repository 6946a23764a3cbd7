import * as Blockly from 'blockly/core';
import { describe, expect, it } from 'vitest';

import { prepareBlocks } from '../arduino';
import { newProgramBlocks } from './block_editor';
import { saveWorkspace } from './chain_serialization';

prepareBlocks();

/** The state of a fresh workspace that holds only the program blocks of a project without blocks. */
function openedEmptyProject(): { state: Record<string, unknown>; blocks: Blockly.Block[] } {
  const workspace = new Blockly.Workspace();
  const blocks = newProgramBlocks(workspace);
  return { state: saveWorkspace(workspace), blocks };
}

describe('the program blocks of a project without blocks', () => {
  it('are the same blocks, ids included, at every opening', () => {
    // A project uploaded before it was ever saved keeps these blocks in its last working version;
    // reopened, it makes them again and must match them.
    const first = openedEmptyProject();
    const again = openedEmptyProject();
    expect(JSON.stringify(again.state)).toBe(JSON.stringify(first.state));
    expect(first.blocks.map((block) => block.type)).toEqual(['controls_global_defs_custom', 'controls_setup_custom', 'controls_loop_custom']);
    expect(first.blocks.every((block) => !block.isDeletable())).toBe(true);
  });
});
