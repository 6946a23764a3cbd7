// The block flyout stays compact: never larger than 0.84 of full size, smaller still when one of its
// blocks is very wide, and its items start below the flyout's header bar.

const k_max_scale = 0.84;
const k_wide_item = 380;

/** The flyout's scale for the workspace's scale and the width of its widest item. */
export function compact_flyout_scale(workspace_scale: number, widest_item: number): number {
  const scale = Math.min(workspace_scale, k_max_scale);
  return widest_item > k_wide_item ? Math.max(0.7, Math.min(scale, 315 / widest_item)) : scale;
}

/** How far every flyout item moves down after a layout, in flyout units. */
export function flyout_item_offset(scale: number): number {
  return Math.round(40 / Math.max(scale, 0.65));
}
