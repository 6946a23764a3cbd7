/** The toolbox flyout, scaled down and laid out below its header bar. */
import * as Blockly from 'blockly/core';

import { compact_flyout_scale, flyout_item_offset } from '../../core/workspace/flyout_compaction';

export class CompactFlyout extends Blockly.VerticalFlyout {
  // Widest item of the last layout, in workspace units; the next scale takes it into account.
  private widest = 0;

  override getFlyoutScale(): number {
    return compact_flyout_scale(this.targetWorkspace.scale, this.widest);
  }

  protected override layout_(contents: Blockly.FlyoutItem[]): void {
    super.layout_(contents);
    const offset = flyout_item_offset(this.getFlyoutScale());
    this.widest = 0;
    for (const item of contents) {
      const element = item.getElement();
      const box = element.getBoundingRectangle();
      this.widest = Math.max(this.widest, box.right - box.left);
      element.moveBy(0, offset);
    }
  }
}
