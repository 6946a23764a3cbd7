// The program blocks start in two columns, and each stack grows as blocks go in. A stack whose content
// reaches the next program block would lie over its hat, and a drop there would land on the wrong one:
// after every edit, a program block that the stack before it has reached moves aside, down when it
// stands below that stack and right when it stands beside it. A stack that an edit of the user's makes
// reach past the view's right edge, where the blocks beyond cannot be clicked, moves back into the view:
// left into the room beside the stack before it, else under that stack.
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

/** The room kept at the view's right edge, where its scrollbar and zoom buttons lie over the blocks. */
export const k_view_margin = 72;

/**
 * How far `stack` must move so that it ends inside `view` less `margin` at its right: [dx, dy], or null
 * when it does or when it does not start in the view. It moves left up to `k_program_gap` from the
 * stacks `beside` on its left; where that is not room enough, under the nearest of them.
 */
export function into_view(stack: Box, beside: readonly Box[], view: Box, margin: number): [number, number] | null {
  const edge = view.right - margin;
  if (stack.right <= edge || stack.left < view.left || stack.left >= edge) return null;
  const left = beside.filter((other) => other.right <= stack.left && other.top < stack.bottom && stack.top < other.bottom);
  const nearest = left.reduce<Box | null>((found, other) => (found && found.right >= other.right ? found : other), null);
  const limit = nearest ? nearest.right + k_program_gap : view.left;
  const dx = Math.max(edge - stack.right, limit - stack.left);
  if (stack.right + dx <= edge) return dx < 0 ? [dx, 0] : null;
  return nearest ? [nearest.left - stack.left, nearest.bottom + k_program_gap - stack.top] : null;
}

// The edits after which a stack may have grown.
const k_growing_events = new Set<string>([Blockly.Events.BLOCK_CREATE, Blockly.Events.BLOCK_MOVE, Blockly.Events.BLOCK_CHANGE, Blockly.Events.BLOCK_DELETE]);

function box(block: Blockly.BlockSvg): Box {
  const rect = block.getBoundingRectangle();
  return { left: rect.left, top: rect.top, right: rect.right, bottom: rect.bottom };
}

function width_of(block: Blockly.BlockSvg): number {
  const { left, right } = box(block);
  return right - left;
}

/** Moves each of `stacks` that another has reached aside, until none reaches another. */
function push_all_aside(stacks: readonly Blockly.BlockSvg[]): void {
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
}

/**
 * Moves each of `grown` that reaches past the view's right edge back into the view; true when one moved.
 * Only a stack an edit made wider moves: one the user dragged there stays where it was put.
 */
function bring_into_view(workspace: Blockly.WorkspaceSvg, stacks: readonly Blockly.BlockSvg[], grown: readonly Blockly.BlockSvg[]): boolean {
  const metrics = workspace.getMetricsManager().getViewMetrics(true);
  const view = { left: metrics.left, top: metrics.top, right: metrics.left + metrics.width, bottom: metrics.top + metrics.height };
  let moved = false;
  for (const stack of grown) {
    const shift = into_view(box(stack), stacks.filter((other) => other !== stack).map(box), view, k_view_margin / workspace.scale);
    if (!shift) continue;
    stack.moveBy(shift[0], shift[1]);
    moved = true;
  }
  return moved;
}

/** Moves the program blocks of `types` apart after every edit of `workspace`; the returned function stops it. */
export function keep_program_stacks_apart(workspace: Blockly.WorkspaceSvg, types: readonly string[]): () => void {
  let scheduled = false;
  let disposed = false;
  // Whether an edit since the last settling was the user's (not a project being loaded).
  let edited = false;
  // Each program stack's width at the last settling, to tell a stack that grew from one that was moved.
  let widths = new Map<string, number>();
  const settle = (group: string) => {
    scheduled = false;
    const into = edited;
    edited = false;
    if (disposed || workspace.isDragging()) return;
    const stacks = workspace.getTopBlocks(false).filter((block) => types.includes(block.type));
    const grown = stacks.filter((stack) => width_of(stack) > (widths.get(stack.id) ?? 0));
    const previous = Blockly.Events.getGroup();
    Blockly.Events.setGroup(group || previous || true);
    try {
      push_all_aside(stacks);
      if (into && bring_into_view(workspace, stacks, grown)) push_all_aside(stacks);
    } finally {
      Blockly.Events.setGroup(previous);
    }
    widths = new Map(stacks.map((stack) => [stack.id, width_of(stack)]));
  };
  const listener = (event: Blockly.Events.Abstract) => {
    if (event.isUiEvent || workspace.isFlyout) return;
    if (!k_growing_events.has(event.type)) return;
    if (event.recordUndo) edited = true;
    if (scheduled) return;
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
