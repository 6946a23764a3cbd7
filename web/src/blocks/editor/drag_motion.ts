// While a block is dragged, the library writes its position into its drawing on every pointer move, and
// for each such frame the page sorts every drawing of the workspace into layers again: beside a long
// chain that is most of a move's time. Here the dragged drawing stays where the drag picked it up and an
// animation that stands still carries the drag layer to the pointer, which the page's compositor applies
// to that layer alone. Every position the library reads of the dragged blocks includes the offset, and
// before the drag ends (dropped, connected, deleted or taken back) the position is written into the
// drawing and the layer put back, so the library ends the drag from the drawing it would have written.
import * as Blockly from 'blockly/core';

type Coordinate = Blockly.utils.Coordinate;

interface Motion {
  block: Blockly.BlockSvg;
  surface: SVGSVGElement;
  /** The position written in the block's drawing. */
  drawn: Coordinate;
  /** Where the block is, in workspace units. */
  at: Coordinate;
  animation: Animation;
}

/** The drag under way on each workspace whose dragged drawing is carried by its layer. */
const motions = new WeakMap<Blockly.WorkspaceSvg, Motion>();

/** The parts of the library's block drag this reads (kept private by the library's types). */
interface DragState {
  block: Blockly.BlockSvg;
}

/** The drawing surface of the drag layer the block lies on; null while it lies among the workspace's blocks. */
function dragSurface(block: Blockly.BlockSvg): { surface: SVGSVGElement; scale: number } | null {
  const layer = block.getSvgRoot().parentNode;
  const surface = layer?.parentNode;
  if (!(layer instanceof SVGGElement) || !(surface instanceof SVGSVGElement)) return null;
  // The layer's transform maps workspace units into the surface; the offset is in the surface's units.
  const scale = layer.transform.baseVal.consolidate()?.matrix.a ?? 1;
  return { surface, scale };
}

/** Writes the block's position into its drawing and puts the layer back. */
function settle(workspace: Blockly.WorkspaceSvg): void {
  const motion = motions.get(workspace);
  if (!motion) return;
  motions.delete(workspace);
  motion.animation.cancel();
  if (!motion.block.isDeadOrDying()) motion.block.translate(motion.at.x, motion.at.y);
}

function shift(offset: Coordinate, scale: number): Keyframe[] {
  const transform = `translate(${offset.x * scale}px, ${offset.y * scale}px)`;
  return [{ transform }, { transform }];
}

let installed = false;

/** Replaces the library's move during a block drag once for every workspace of the page. */
export function install_drag_layer_motion(): void {
  if (installed) return;
  installed = true;
  const block = Blockly.BlockSvg.prototype;
  const { moveDuringDrag, getRelativeToSurfaceXY } = block;
  block.moveDuringDrag = function (this: Blockly.BlockSvg, newLoc: Coordinate) {
    const found = dragSurface(this);
    if (!found) {
      settle(this.workspace);
      moveDuringDrag.call(this, newLoc);
      return;
    }
    let motion = motions.get(this.workspace);
    if (motion?.block !== this || motion.surface !== found.surface) {
      settle(this.workspace);
      // Written once: the library keeps the written position for the wiggle of a block taken out of a stack.
      const drawn = getRelativeToSurfaceXY.call(this);
      this.translate(drawn.x, drawn.y);
      const animation = found.surface.animate(shift(new Blockly.utils.Coordinate(0, 0), found.scale), { duration: Infinity, fill: 'forwards' });
      motion = { block: this, surface: found.surface, drawn, at: drawn, animation };
      motions.set(this.workspace, motion);
    }
    motion.at = newLoc.clone();
    (motion.animation.effect as KeyframeEffect).setKeyframes(shift(Blockly.utils.Coordinate.difference(newLoc, motion.drawn), found.scale));
    this.updateComponentLocations(newLoc);
  };
  block.getRelativeToSurfaceXY = function (this: Blockly.BlockSvg) {
    const xy = getRelativeToSurfaceXY.call(this);
    const motion = motions.get(this.workspace);
    if (motion && motion.block.getSvgRoot().contains(this.getSvgRoot())) xy.translate(motion.at.x - motion.drawn.x, motion.at.y - motion.drawn.y);
    return xy;
  };
  const strategy = Blockly.dragging.BlockDragStrategy.prototype;
  const { endDrag, revertDrag } = strategy;
  strategy.endDrag = function (this: Blockly.dragging.BlockDragStrategy, event?: PointerEvent) {
    settle((this as unknown as DragState).block.workspace);
    endDrag.call(this, event);
  };
  strategy.revertDrag = function (this: Blockly.dragging.BlockDragStrategy) {
    settle((this as unknown as DragState).block.workspace);
    revertDrag.call(this);
  };
}
