// While the editor previews a connection, its insertion marker moves the blocks below it, and the next
// search for a connection runs among the moved blocks. A block dragged on along a stack to its end then
// finds nothing there: the preview goes, the blocks move back under the block, and letting go drops it
// loose over the stack although it lies right at the stack's end. When a move loses the previewed
// connection, the blocks are drawn back where they lie without the preview (the library would draw
// them only on the next frame) and the search runs once more among them.
import * as Blockly from 'blockly/core';

/** The parts of the library's block drag this rule reads (kept private by the library's types). */
interface DragState {
  block: Blockly.BlockSvg;
  startLoc: Blockly.utils.Coordinate | null;
  connectionCandidate: unknown;
  updateConnectionPreview(block: Blockly.BlockSvg, delta: Blockly.utils.Coordinate): void;
}

let installed = false;

/** Replaces the library's block drag step once for every workspace of the page. */
export function install_connection_search(): void {
  if (installed) return;
  installed = true;
  const prototype = Blockly.dragging.BlockDragStrategy.prototype;
  const drag = prototype.drag;
  prototype.drag = function (this: Blockly.dragging.BlockDragStrategy, newLoc: Blockly.utils.Coordinate) {
    const state = this as unknown as DragState;
    const previewed = state.connectionCandidate !== null;
    drag.call(this, newLoc);
    if (!previewed || state.connectionCandidate !== null || state.block.isShadow() || !state.startLoc) return;
    Blockly.renderManagement.triggerQueuedRenders(state.block.workspace);
    state.updateConnectionPreview(state.block, Blockly.utils.Coordinate.difference(newLoc, state.startLoc));
  };
}
