import * as Blockly from 'blockly/core';
import { describe, expect, it } from 'vitest';

import { createBoardGenerator, prepareBlocks } from '../arduino';
import { json_text, save_command, saved_state_fingerprint } from '../../core/project_save/saved_state';
import { appendStack, applyFieldChanges, disposeWorkspace, fieldChanges, loadWorkspace, sameState, saveWorkspace } from './chain_serialization';

prepareBlocks();

const number = (id: string, value: number) => ({ shadow: { type: 'math_number', id, fields: { NUM: value } } });
const delay = (id: string, ms: number, next?: object) => ({
  type: 'control_delay',
  id,
  fields: { UNIT: 'MS' },
  inputs: { TIME: number(`${id}n`, ms) },
  ...(next ? { next: { block: next } } : {}),
});

// Small programs that touch what the library's loader and saver handle: nested statement chains,
// shadows covered by real blocks, variables, functions and their calls, block attributes.
const k_programs: Record<string, Record<string, unknown>> = {
  'a chain inside a loop inside setup': {
    blocks: {
      languageVersion: 0,
      blocks: [
        {
          type: 'controls_setup_custom',
          id: 'setup',
          x: 10,
          y: 20,
          inputs: {
            DO: {
              block: {
                type: 'controls_repeat_ext',
                id: 'repeat',
                inputs: { TIMES: number('times', 3), DO: { block: delay('d1', 1, delay('d2', 2, delay('d3', 3))) } },
                next: { block: delay('d4', 4) },
              },
            },
          },
        },
        { type: 'controls_loop_custom', id: 'loop', x: 300, y: 20, inputs: { DO: { block: delay('d5', 5, delay('d6', 6)) } } },
      ],
    },
  },
  'a covered shadow, a variable, a disabled and a collapsed block': {
    variables: [{ name: 'count', id: 'v1' }],
    blocks: {
      languageVersion: 0,
      blocks: [
        {
          type: 'controls_loop_custom',
          id: 'loop',
          x: 0,
          y: 0,
          inputs: {
            DO: {
              block: {
                type: 'variables_set',
                id: 'set',
                fields: { VAR: { id: 'v1' } },
                inputs: {
                  VALUE: {
                    shadow: { type: 'math_number', id: 'covered', fields: { NUM: 1 } },
                    block: { type: 'math_arithmetic', id: 'sum', fields: { OP: 'ADD' }, inputs: { A: number('a', 2), B: number('b', 3) } },
                  },
                },
                next: { block: { ...delay('off', 7), disabledReasons: ['MANUALLY_DISABLED'], next: { block: { ...delay('folded', 8), collapsed: true } } } },
              },
            },
          },
        },
      ],
    },
  },
  'a function and its call': {
    blocks: {
      languageVersion: 0,
      blocks: [
        { type: 'procedures_defnoreturn', id: 'def', x: 0, y: 200, fields: { NAME: 'blink' }, inputs: { STACK: { block: delay('fd1', 9, delay('fd2', 10)) } } },
        { type: 'controls_loop_custom', id: 'loop', x: 0, y: 0, inputs: { DO: { block: { type: 'procedures_callnoreturn', id: 'call', extraState: { name: 'blink' } } } } },
      ],
    },
  },
};

function generate(workspace: Blockly.Workspace): string {
  return createBoardGenerator().workspaceToCode(workspace);
}

function withEventsOff<T>(work: () => T): T {
  Blockly.Events.disable();
  try {
    return work();
  } finally {
    Blockly.Events.enable();
  }
}

describe('chain serialization', () => {
  it('loads and saves small programs exactly as the library does, so the same code is generated', () => {
    for (const [name, program] of Object.entries(k_programs)) {
      const library = new Blockly.Workspace();
      const ours = new Blockly.Workspace();
      withEventsOff(() => Blockly.serialization.workspaces.load(structuredClone(program), library));
      withEventsOff(() => loadWorkspace(structuredClone(program), ours));
      const expected = Blockly.serialization.workspaces.save(library);
      expect(sameState(expected, program), name).toBe(true);
      expect(sameState(saveWorkspace(library), expected), name).toBe(true);
      expect(sameState(saveWorkspace(ours), expected), name).toBe(true);
      // Saved project files keep the library's text, member order included.
      expect(json_text(saveWorkspace(ours)), name).toBe(JSON.stringify(expected));
      expect(generate(ours), name).toBe(generate(library));
      library.dispose();
      disposeWorkspace(ours);
    }
  });

  it('finds edits that only change field values and applies them to the loaded blocks', () => {
    const before = k_programs['a chain inside a loop inside setup'];
    const after = structuredClone(before) as { blocks: { blocks: { inputs: { DO: { block: { inputs: { DO: { block: ReturnType<typeof delay> } } } } } }[] } };
    const inner = after.blocks.blocks[0].inputs.DO.block.inputs.DO.block;
    inner.fields.UNIT = 'US';
    (inner.inputs.TIME.shadow.fields as Record<string, unknown>).NUM = 77;
    expect(fieldChanges(before, after)).toEqual([
      { blockId: 'd1', name: 'UNIT', value: 'US' },
      { blockId: 'd1n', name: 'NUM', value: 77 },
    ]);
    const workspace = new Blockly.Workspace();
    withEventsOff(() => loadWorkspace(structuredClone(before), workspace));
    expect(applyFieldChanges(workspace, fieldChanges(before, after)!)).toBe(true);
    expect(sameState(saveWorkspace(workspace), after)).toBe(true);
    withEventsOff(() => disposeWorkspace(workspace));

    const moved = structuredClone(before) as { blocks: { blocks: { x: number }[] } };
    moved.blocks.blocks[0].x = 99;
    const cut = structuredClone(before) as { blocks: { blocks: { inputs: { DO: { block: { next?: unknown } } } }[] } };
    delete cut.blocks.blocks[0].inputs.DO.block.next;
    for (const other of [moved, cut, k_programs['a function and its call']]) expect(fieldChanges(before, other)).toBeNull();
  });

  it('tells states apart by content, not by member order', () => {
    expect(sameState({ a: [1, { b: 2, c: 'x' }] }, { a: [1, { c: 'x', b: 2 }] })).toBe(true);
    expect(sameState({ a: 1, gone: undefined }, { a: 1 })).toBe(true);
    expect(sameState({ a: [1, 2] }, { a: [2, 1] })).toBe(false);
    expect(sameState({ a: { b: 1 } }, { a: { b: 1, c: 2 } })).toBe(false);
    expect(sameState({ a: null }, { a: {} })).toBe(false);
    expect(sameState({ a: [] }, { a: {} })).toBe(false);
  });

  it('generates, saves and loads one chain of 5000 blocks without running out of stack', () => {
    const length = 5000;
    const workspace = new Blockly.Workspace();
    withEventsOff(() => {
      workspace.newBlock('controls_setup_custom');
      let below = workspace.newBlock('controls_loop_custom').getInput('DO')!.connection!;
      for (let index = 0; index < length; index += 1) {
        const block = workspace.newBlock('control_delay');
        const time = workspace.newBlock('math_number');
        time.setShadow(true);
        time.setFieldValue(String(index), 'NUM');
        block.getInput('TIME')!.connection!.connect(time.outputConnection!);
        below.connect(block.previousConnection!);
        below = block.nextConnection!;
      }
    });
    const code = generate(workspace);
    expect(code.match(/delay\(\d+\);/g)).toHaveLength(length);
    expect(code).toContain(`delay(${length - 1});`);

    const state = saveWorkspace(workspace);
    const saved = { workspace: state, buildTarget: null, board: 'arduino:avr:uno', boardPackageId: 'arduino:avr', options: {} };
    expect(saved_state_fingerprint(saved)).toContain(`"NUM":${length - 1}`);
    expect(save_command('/p/Long.zarn', { ...saved, code }).args.xml).toBe(json_text(state));
    const copy = new Blockly.Workspace();
    withEventsOff(() => loadWorkspace(saveWorkspace(workspace), copy));
    expect(sameState(saveWorkspace(copy), state)).toBe(true);
    expect(generate(copy)).toBe(code);
    withEventsOff(() => {
      disposeWorkspace(workspace);
      disposeWorkspace(copy);
    });
    expect(workspace.getAllBlocks(false)).toHaveLength(0);
  });

  it('loads a saved 5000-block chain as the editor does, whole or stack by stack, and saves it back unchanged', () => {
    const length = 5000;
    let chain: object | undefined;
    for (let index = length - 1; index >= 0; index -= 1) chain = delay(`d${index}`, index, chain);
    const saved = {
      blocks: {
        languageVersion: 0,
        blocks: [
          { type: 'controls_setup_custom', id: 'setup', x: 0, y: 0 },
          { type: 'controls_loop_custom', id: 'loop', x: 300, y: 0, inputs: { DO: { block: chain } } },
        ],
      },
    };
    const text = json_text(saved);
    const whole = new Blockly.Workspace();
    withEventsOff(() => loadWorkspace(saved, whole));
    const stacks = new Blockly.Workspace();
    const tops = withEventsOff(() => (saved.blocks.blocks as Blockly.serialization.blocks.State[]).map((stack) => appendStack(stack, stacks)));
    expect(tops.map((top) => top.id)).toEqual(['setup', 'loop']);
    // The caller's state is left as it was: it is compared with later saves.
    expect(json_text(saved)).toBe(text);
    for (const workspace of [whole, stacks]) {
      expect(workspace.getAllBlocks(false)).toHaveLength(2 + 2 * length);
      expect(json_text(saveWorkspace(workspace))).toBe(text);
      expect(generate(workspace)).toContain(`delay(${length - 1});`);
      withEventsOff(() => disposeWorkspace(workspace));
    }
  });
});
