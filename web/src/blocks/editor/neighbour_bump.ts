/**
 * After a render the library bumps loose blocks away from every connection of the rendered stack.
 * Its own walk recurses once per block and asks each block again for the stack's root, a walk up
 * the whole chain: one field edit in a long statement chain then costs the square of its length.
 * This walk visits the blocks in the same order, with the root taken once and no recursion, and asks
 * for a neighbour's root only when a bump is possible, so it bumps exactly the same blocks.
 */
import * as Blockly from 'blockly/core';

interface Frame {
  connections: Blockly.RenderedConnection[];
  index: number;
  descended: boolean;
}

// Workspaces whose bumps are held, with how many holders each: a load puts every stack where its state
// says, as a one-step load does, whatever the page ran between the load's steps.
const held = new WeakMap<Blockly.WorkspaceSvg, number>();

function bump_neighbours(this: Blockly.BlockSvg): void {
  if (held.has(this.workspace)) return;
  const root = this.getRootBlock();
  if (this.isDeadOrDying() || this.workspace.isDragging() || root.isInFlyout) return;
  const frames: Frame[] = [{ connections: this.getConnections_(false), index: 0, descended: false }];
  while (frames.length > 0) {
    const frame = frames[frames.length - 1];
    const connection = frame.connections[frame.index];
    if (!connection) {
      frames.pop();
      continue;
    }
    // A connected child's own stack comes first, as the recursion would have it.
    if (!frame.descended) {
      frame.descended = true;
      const child = connection.isSuperior() ? (connection.targetBlock() as Blockly.BlockSvg | null) : null;
      if (child && !child.isDeadOrDying()) {
        frames.push({ connections: child.getConnections_(false), index: 0, descended: false });
        continue;
      }
    }
    for (const other of connection.neighbours(Blockly.config.snapRadius)) {
      if ((connection.isConnected() && other.isConnected()) || other.getSourceBlock().getRootBlock() === root) continue;
      if (connection.isSuperior()) other.bumpAwayFrom(connection, false);
      else connection.bumpAwayFrom(other, true);
    }
    frame.index += 1;
    frame.descended = false;
  }
}

let installed = false;

/** Replaces the library's bump walk once for every workspace of the page. */
export function install_neighbour_bump(): void {
  if (installed) return;
  installed = true;
  Blockly.BlockSvg.prototype.bumpNeighbours = bump_neighbours;
}

/** Holds every bump on the workspace until the returned release is called. */
export function hold_bumps(workspace: Blockly.WorkspaceSvg): () => void {
  install_neighbour_bump();
  held.set(workspace, (held.get(workspace) ?? 0) + 1);
  let released = false;
  return () => {
    if (released) return;
    released = true;
    const holders = (held.get(workspace) ?? 1) - 1;
    if (holders > 0) held.set(workspace, holders);
    else held.delete(workspace);
  };
}
