/**
 * Recolours rendered blocks by the skin: the body by the block's family, the labels in the skin's
 * label colour and the field boxes in the skin's style. The library re-applies its own colours
 * when it re-renders, so the repaint follows the events that may do that, once per frame.
 */
import * as Blockly from 'blockly/core';

import { block_paint, contrast, field_box, type BlockPaint } from '../../core/workspace/repaint';
import type { SkinId } from '../../core/workspace/skins';

const k_block_events = new Set<string>([
  Blockly.Events.BLOCK_CREATE,
  Blockly.Events.BLOCK_CHANGE,
  Blockly.Events.BLOCK_DRAG,
  Blockly.Events.BLOCK_MOVE,
  Blockly.Events.SELECTED,
]);

const k_workspace_events = new Set<string>([
  Blockly.Events.TOOLBOX_ITEM_SELECT,
  Blockly.Events.THEME_CHANGE,
  Blockly.Events.FINISHED_LOADING,
  Blockly.Events.VAR_CREATE,
  Blockly.Events.VAR_DELETE,
  Blockly.Events.VAR_RENAME,
]);

const k_box_properties = ['fill', 'stroke', 'stroke-width', 'rx', 'ry'] as const;

export class BlockRepaint {
  private readonly painted = new WeakSet<Blockly.BlockSvg>();
  private readonly paints = new Map<string, BlockPaint>();
  private readonly pending = new Set<Blockly.BlockSvg>();
  private everything = false;
  private frame = 0;

  constructor(
    private readonly workspace: Blockly.WorkspaceSvg,
    private skin: SkinId,
  ) {}

  setSkin(skin: SkinId): void {
    this.skin = skin;
    this.paints.clear();
    this.repaintAll();
  }

  /** Repaints every block of the workspace and its flyouts, now and in the next frame. */
  repaintAll(): void {
    this.everything = true;
    this.flush();
    this.everything = true;
    this.schedule();
  }

  onEvent(event: Blockly.Events.Abstract): void {
    if (k_workspace_events.has(event.type)) {
      this.everything = true;
      this.schedule();
      return;
    }
    const id = (event as { blockId?: string }).blockId;
    const block = k_block_events.has(event.type) && id ? this.workspace.getBlockById(id) : null;
    if (!block) return;
    this.pending.add(block);
    this.schedule();
  }

  dispose(): void {
    if (this.frame) cancelAnimationFrame(this.frame);
    this.frame = 0;
    this.pending.clear();
  }

  private schedule(): void {
    if (!this.frame) this.frame = requestAnimationFrame(() => this.flush());
  }

  private flush(): void {
    if (this.frame) cancelAnimationFrame(this.frame);
    this.frame = 0;
    const flyouts = [this.workspace.getFlyout(), this.workspace.getToolbox()?.getFlyout()].flatMap((flyout) => (flyout ? [flyout.getWorkspace()] : []));
    const blocks = this.everything
      ? [this.workspace, ...flyouts].flatMap((workspace) => workspace.getAllBlocks(false))
      : [...this.pending].flatMap((block) => (block.isDeadOrDying() ? [] : block.getDescendants(false)));
    this.everything = false;
    this.pending.clear();
    for (const block of blocks) this.paint(block);
  }

  private paintOf(block: Blockly.BlockSvg): BlockPaint {
    const base = block.getColour();
    const secondary = block.style.colourSecondary;
    const key = [block.type, base, secondary, block.isShadow()].join('|');
    let paint = this.paints.get(key);
    if (!paint) {
      paint = block_paint(this.skin, block.type, base, block.isShadow(), secondary);
      this.paints.set(key, paint);
    }
    return paint;
  }

  private paint(block: Blockly.BlockSvg): void {
    if (!block.rendered || block.isInsertionMarker() || (this.skin === 'original' && !this.painted.has(block))) return;
    this.painted.add(block);
    const paint = this.paintOf(block);
    block.pathObject.svgPath.setAttribute('fill', paint.fill);
    const box = field_box(this.skin);
    for (const field of block.inputList.flatMap((input) => input.fieldRow)) {
      const root = field.getSvgRoot();
      if (!root) continue;
      const rect = root.querySelector<SVGRectElement>(':scope > rect.blocklyFieldRect');
      const texts = root.querySelectorAll<SVGTextElement>(':scope > text.blocklyText');
      if (!rect) {
        texts.forEach((text) => text.style.setProperty('fill', paint.label));
        continue;
      }
      if (!box) {
        for (const property of k_box_properties) rect.style.removeProperty(property);
        texts.forEach((text) => text.style.removeProperty('fill'));
        continue;
      }
      const values = [box.fill, box.stroke, String(box.strokeWidth), `${box.radius}px`, `${box.radius}px`];
      k_box_properties.forEach((property, index) => rect.style.setProperty(property, values[index]));
      // A translucent box lets the block show through; its text reads like a label.
      const on_box = box.fill.startsWith('#') ? (contrast(box.fill, '#ffffff') >= contrast(box.fill, '#05070b') ? '#ffffff' : '#05070b') : paint.label;
      texts.forEach((text) => text.style.setProperty('fill', on_box));
    }
  }
}
