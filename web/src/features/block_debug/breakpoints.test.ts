import * as Blockly from 'blockly/core';
import { describe, expect, it } from 'vitest';

import { b, workspaceWith } from '../../blocks/families/family_test_support';
import { breakpoint_store, k_breakpoints_key, register_breakpoints } from './breakpoints';

describe('breakpoints', () => {
  it('are saved sorted with the workspace and loaded only for blocks that exist', () => {
    register_breakpoints({ workspace: () => null, runActive: () => false, instrumentable: () => true, notify: () => {} });
    const workspace = workspaceWith([{ ...b('serial_print'), id: 'zz' }, { ...b('serial_print'), id: 'aa', x: 0, y: 80 }]);
    const store = breakpoint_store(workspace);
    expect(Blockly.serialization.workspaces.save(workspace)[k_breakpoints_key]).toBeUndefined();
    store.toggle('zz');
    store.toggle('aa');
    store.toggle('gone');
    const saved = Blockly.serialization.workspaces.save(workspace);
    expect(saved[k_breakpoints_key]).toEqual({ ids: ['aa', 'zz'] });

    const other = new Blockly.Workspace();
    Blockly.serialization.workspaces.load({ ...saved, [k_breakpoints_key]: { ids: ['zz', 'missing', 7] } }, other);
    expect(breakpoint_store(other).existing()).toEqual(['zz']);
  });
});
