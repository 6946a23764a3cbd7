// Which stacks of a large workspace stay drawn: those whose boxes meet the visible area plus an
// overscan margin; below the overview scale none, and an overview of boxes stands in for them.

/** Workspaces with fewer blocks are always drawn whole. */
export const k_culling_threshold = 2000;
/** Screen pixels around the visible area that stay drawn, so scrolling shows no gaps. */
export const k_overscan_px = 160;
/** Below this zoom scale the overview replaces the blocks. */
export const k_overview_scale = 0.55;
/** The zoom scale a double-click on the overview returns to. */
export const k_overview_return_scale = Math.max(0.8, k_overview_scale);

/** A box in workspace units. */
export interface Box {
  left: number;
  top: number;
  right: number;
  bottom: number;
}

export interface CullingView {
  /** The visible area in workspace units. */
  visible: Box;
  scale: number;
  blocks: number;
}

export interface CullingDecision {
  active: boolean;
  overview: boolean;
  /** Ids of the stacks to draw. */
  drawn: Set<string>;
}

/** Where a stack's top block is put, in workspace units. */
export interface Place {
  x: number;
  y: number;
}

const meets = (a: Box, b: Box) => a.left <= b.right && b.left <= a.right && a.top <= b.bottom && b.top <= a.bottom;

/** The visible area with the overscan margin around it: what stays drawn. */
export function drawn_area(visible: Box, scale: number): Box {
  const margin = k_overscan_px / scale;
  return { left: visible.left - margin, top: visible.top - margin, right: visible.right + margin, bottom: visible.bottom + margin };
}

export function cull_stacks(stacks: ReadonlyMap<string, Box>, view: CullingView): CullingDecision {
  if (view.blocks < k_culling_threshold) return { active: false, overview: false, drawn: new Set(stacks.keys()) };
  if (view.scale < k_overview_scale) return { active: true, overview: true, drawn: new Set() };
  const area = drawn_area(view.visible, view.scale);
  const drawn = new Set<string>();
  for (const [id, box] of stacks) if (meets(box, area)) drawn.add(id);
  return { active: true, overview: false, drawn };
}

/**
 * How many stacks of a load, staged in the order of `places`, make its first screen: up to the last one
 * whose top block is put within the drawn area. Below the overview scale no stack is drawn.
 */
export function first_screen_stacks(places: readonly Place[], visible: Box, scale: number): number {
  if (scale < k_overview_scale) return 0;
  const area = drawn_area(visible, scale);
  let count = 0;
  places.forEach(({ x, y }, index) => {
    if (meets({ left: x, top: y, right: x, bottom: y }, area)) count = index + 1;
  });
  return count;
}
