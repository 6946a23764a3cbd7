import { beforeAll, describe, expect, it } from 'vitest';

import { loadWorkspace, prepareBlocks } from '../../blocks/arduino';
import { apply_proposal, build_proposal, serialise_workspace, undo_proposal } from '../../blocks/agent/staging';
import { source_store } from './source_store';

beforeAll(() => prepareBlocks());

const write = (id: string, pin: string) => ({ type: 'io_digital_write', id, inputs: { PIN: { shadow: { type: 'board_pin_selector', id: `${id}pin`, fields: { PIN: pin } } } } });

describe('the source record saved with a workspace', () => {
  it('lets an applied AI proposal be undone once its code was regenerated, but not after a handwritten edit', () => {
    for (const handwritten of [false, true]) {
      const workspace = loadWorkspace({
        blocks: { languageVersion: 0, blocks: [{ type: 'controls_loop_custom', id: 'loop', x: 10, y: 10, inputs: { DO: { block: { ...write('w1', '12'), next: { block: write('w2', '13') } } } } }] },
      });
      const store = source_store(workspace);
      store.sync('void loop() { w1; w2; }');
      const knowledge = { checkedTypes: new Set(['io_digital_write', 'board_pin_selector', 'controls_loop_custom']), observed: new Set(['loop', 'w1', 'w2']) };
      const proposal = build_proposal(serialise_workspace(workspace), { summary: 'drop w2', edits: [{ action: 'remove', blockId: 'w2' }] }, knowledge);
      const applied = apply_proposal(workspace, proposal);
      // The editor regenerates the code of the changed blocks into the record, as after every change.
      store.sync('void loop() { w1; }');
      if (handwritten) store.set({ ...store.record()!, code: 'void loop() { w1; mine(); }' });
      expect(undo_proposal(workspace, applied)).toBe(!handwritten);
      expect(workspace.getBlockById('w2') === null).toBe(handwritten);
      workspace.dispose();
    }
  });
});
