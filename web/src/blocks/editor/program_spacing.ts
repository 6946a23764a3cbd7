// The program blocks start in two columns, and each stack grows as blocks go in. A stack whose content
// reaches the next program block would lie over its hat, and a drop there would land on the wrong one:
// after every edit, a program block that the stack before it has reached moves aside, down when it
// stands below that stack and right when it stands beside it.
import * as Blockly from 'blockly/core';

/** The room kept between a program stack and the next one. */
export const k_program_gap = 48;

interface Box {
  left: number;
  top: number;
  right: number;
  bottom: number;
}

/**
 * How far `next` must move so that it keeps `k_program_gap` from `stack`: [dx, dy], or null when it is
 * clear. `next` is pushed down when it started below the stack's hat, right when it stood beside it.
 */
export function push_aside(stack: Box, next: Box): [number, number] | null {
  const overlaps = next.left < stack.right + k_program_gap && stack.left < next.right && next.top < stack.bottom + k_program_gap && stack.top < next.bottom;
  if (!overlaps) return null;
  if (next.top > stack.top && next.left < stack.right && next.left >= stack.left - k_program_gap) {
    const dy = stack.bottom + k_program_gap - next.top;
    return dy > 0 ? [0, dy] : null;
  }
  if (next.left > stack.left) {
    const dx = stack.right + k_program_gap - next.left;
    return dx > 0 ? [dx, 0] : null;
  }
  return null;
}

// The edits after which a stack may have grown.
const k_growing_events = new Set<string>([Blockly.Events.BLOCK_CREATE, Blockly.Events.BLOCK_MOVE, Blockly.Events.BLOCK_CHANGE, Blockly.Events.BLOCK_DELETE]);

function box(block: Blockly.BlockSvg): Box {
  const rect = block.getBoundingRectangle();
  return { left: rect.left, top: rect.top, right: rect.right, bottom: rect.bottom };
}

/** Moves the program blocks of `types` apart after every edit of `workspace`; the returned function stops it. */
export function keep_program_stacks_apart(workspace: Blockly.WorkspaceSvg, types: readonly string[]): () => void {
  let scheduled = false;
  let disposed = false;
  const settle = (group: string) => {
    scheduled = false;
    if (disposed || workspace.isDragging()) return;
    const stacks = workspace.getTopBlocks(false).filter((block) => types.includes(block.type));
    const previous = Blockly.Events.getGroup();
    Blockly.Events.setGroup(group || previous || true);
    try {
      // Each move may reach a stack further on: one pass per stack settles every chain.
      for (let pass = 0; pass < stacks.length; pass += 1) {
        let moved = false;
        for (const stack of stacks) {
          for (const next of stacks) {
            if (next === stack) continue;
            const shift = push_aside(box(stack), box(next));
            if (!shift) continue;
            next.moveBy(shift[0], shift[1]);
            moved = true;
          }
        }
        if (!moved) break;
      }
    } finally {
      Blockly.Events.setGroup(previous);
    }
  };
  const listener = (event: Blockly.Events.Abstract) => {
    if (event.isUiEvent || scheduled || workspace.isFlyout) return;
    if (!k_growing_events.has(event.type)) return;
    scheduled = true;
    const group = event.group;
    // The stack's new size is known once it is drawn.
    void Blockly.renderManagement.finishQueuedRenders().then(() => settle(group));
  };
  workspace.addChangeListener(listener);
  return () => {
    disposed = true;
    workspace.removeChangeListener(listener);
  };
}
