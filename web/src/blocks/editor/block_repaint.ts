/**
 * Recolours rendered blocks by the skin: the body by the block's family (flat, patterned, with a
 * gradient or a moving gradient), the labels in the skin's label colour and the field boxes in the
 * skin's style. The library re-applies its own colours when it re-renders, so the repaint follows
 * the events that may do that, once per frame.
 */
import * as Blockly from 'blockly/core';

import {
  animation_runs,
  animation_stops,
  block_paint,
  body_paint,
  contrast,
  field_box,
  k_body_travel,
  k_stroke_travel,
  skin_animation,
  type BlockPaint,
  type PaintStop,
} from '../../core/workspace/repaint';
import { mix, type SkinId } from '../../core/workspace/skins';

const k_svg = Blockly.utils.dom.SVG_NS;
export const k_skin_defs_attribute = 'data-zarn-skin-defs';
export const k_static_attribute = 'data-zarn-skin-static';
let defs_counter = 0;

function svg_element<K extends keyof SVGElementTagNameMap>(name: K, attributes: Record<string, string | number>, parent?: Element): SVGElementTagNameMap[K] {
  const element = document.createElementNS(k_svg, name) as SVGElementTagNameMap[K];
  for (const [key, value] of Object.entries(attributes)) element.setAttribute(key, String(value));
  parent?.appendChild(element);
  return element;
}

function add_stops(gradient: SVGLinearGradientElement, stops: readonly PaintStop[]): void {
  for (const { offset, colour, opacity } of stops) svg_element('stop', { offset, 'stop-color': colour, 'stop-opacity': opacity }, gradient);
}

/**
 * The skin's paints of one workspace, shared per colour, in one definitions element of the
 * workspace's canvas. A definitions element the canvas lost is made again on the next use.
 */
class SkinDefinitions {
  private defs: SVGDefsElement | null = null;
  private readonly ids = new Map<string, string>();
  private readonly prefix = `zarn-skin-${(defs_counter += 1)}`;
  private animated: { skin: SkinId; running: boolean; body: string; stroke: string } | null = null;

  constructor(private readonly canvas: () => SVGSVGElement | null) {}

  /** False when the canvas no longer holds the definitions: every paint must be applied again. */
  intact(): boolean {
    return this.defs !== null && this.defs.isConnected;
  }

  clear(): void {
    this.defs?.remove();
    this.defs = null;
    this.ids.clear();
    this.animated = null;
  }

  /** The fill of a body in this colour, or null where the skin paints it flat. */
  body(skin: SkinId, colour: string): string | null {
    const paint = body_paint(skin, colour);
    if (paint.kind === 'flat') return null;
    const key = `${skin}|${colour}`;
    const known = this.ids.get(key);
    if (known) return `url(#${known})`;
    const defs = this.ensure();
    const id = `${this.prefix}-${this.ids.size}`;
    if (paint.kind === 'pattern') {
      const pattern = svg_element('pattern', { id, width: paint.width, height: paint.height, patternUnits: 'userSpaceOnUse' }, defs);
      svg_element('rect', { width: paint.width, height: paint.height, fill: paint.base }, pattern);
      for (const mark of paint.marks) {
        const shape: Record<string, number> =
          mark.shape === 'circle'
            ? { cx: mark.x, cy: mark.y, r: mark.width }
            : { x: mark.x, y: mark.y, width: mark.width, height: mark.height };
        svg_element(mark.shape, { ...shape, fill: mark.colour, 'fill-opacity': mark.opacity }, pattern);
      }
    } else {
      const gradient = svg_element('linearGradient', { id, x1: 0, y1: 0, x2: paint.diagonal ? 1 : 0, y2: 1 }, defs);
      add_stops(gradient, paint.stops);
    }
    this.ids.set(key, id);
    return `url(#${id})`;
  }

  /** The shared moving body and outline gradients of an animated skin; standing still unless `running`. */
  motion(skin: SkinId, running: boolean): { body: string; stroke: string } | null {
    const animation = skin_animation(skin);
    if (!animation) return null;
    if (this.animated && this.animated.skin === skin && this.animated.running === running && this.intact()) return this.animated;
    const defs = this.ensure();
    defs.querySelectorAll(`[${k_skin_defs_attribute}-motion]`).forEach((element) => element.remove());
    const make = (suffix: string, colours: string[], travel: readonly [number, number], seconds: number) => {
      const id = `${this.prefix}-${suffix}`;
      const gradient = svg_element(
        'linearGradient',
        { id, [`${k_skin_defs_attribute}-motion`]: '', gradientUnits: 'userSpaceOnUse', spreadMethod: 'repeat', x1: 0, y1: 0, x2: travel[0], y2: travel[1] },
        defs,
      );
      add_stops(gradient, animation_stops(colours));
      if (running) {
        svg_element(
          'animateTransform',
          { attributeName: 'gradientTransform', type: 'translate', from: '0 0', to: `${travel[0]} ${travel[1]}`, dur: `${seconds}s`, repeatCount: 'indefinite' },
          gradient,
        );
      }
      return `url(#${id})`;
    };
    const strokes = animation.body.map((colour) => mix(colour, '#ffffff', 0.44));
    this.animated = {
      skin,
      running,
      body: make('motion-body', animation.body, k_body_travel, animation.bodySeconds),
      stroke: make('motion-stroke', strokes, k_stroke_travel, animation.strokeSeconds),
    };
    return this.animated;
  }

  private ensure(): SVGDefsElement {
    if (this.defs?.isConnected) return this.defs;
    this.ids.clear();
    this.animated = null;
    const canvas = this.canvas();
    this.defs = svg_element('defs', { [k_skin_defs_attribute]: '' });
    canvas?.insertBefore(this.defs, canvas.firstChild);
    return this.defs;
  }
}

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
  private motion: { body: string; stroke: string } | null = null;
  private readonly stroked = new WeakSet<Blockly.BlockSvg>();
  private readonly definitions: SkinDefinitions;
  private readonly reducedMotion = typeof matchMedia === 'function' ? matchMedia('(prefers-reduced-motion: reduce)') : null;
  private everything = false;
  private frame = 0;

  constructor(
    private readonly workspace: Blockly.WorkspaceSvg,
    private skin: SkinId,
  ) {
    this.definitions = new SkinDefinitions(() => workspace.getParentSvg());
  }

  setSkin(skin: SkinId): void {
    this.skin = skin;
    this.paints.clear();
    this.definitions.clear();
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
    // Fewer blocks may let an animated skin move again.
    if (event.type === Blockly.Events.BLOCK_DELETE) {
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
    this.definitions.clear();
  }

  private schedule(): void {
    if (!this.frame) this.frame = requestAnimationFrame(() => this.flush());
  }

  private flush(): void {
    if (this.frame) cancelAnimationFrame(this.frame);
    this.frame = 0;
    const flyouts = [this.workspace.getFlyout(), this.workspace.getToolbox()?.getFlyout()].flatMap((flyout) => (flyout ? [flyout.getWorkspace()] : []));
    // Paints whose definitions the canvas lost must all be applied again.
    if (!this.definitions.intact() && this.skin !== 'original') this.everything = true;
    const running = animation_runs(this.workspace.getAllBlocks(false).length, this.reducedMotion?.matches ?? false);
    this.workspace.getInjectionDiv()?.toggleAttribute(k_static_attribute, !running);
    this.motion = this.definitions.motion(this.skin, running);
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
    const path = block.pathObject.svgPath;
    const motion = block.isShadow() ? null : this.motion;
    path.setAttribute('fill', motion?.body ?? this.definitions.body(this.skin, paint.fill) ?? paint.fill);
    if (motion) {
      path.setAttribute('stroke', motion.stroke);
      this.stroked.add(block);
    } else if (this.stroked.delete(block)) {
      path.setAttribute('stroke', block.style.colourTertiary);
    }
    const root = block.getSvgRoot().style;
    root.setProperty('--zarn-block-accent', paint.accent);
    root.setProperty('--zarn-block-label', paint.label);
    root.setProperty('--zarn-block-surface', paint.surface);
    if (motion) root.setProperty('--zarn-block-stroke', motion.stroke);
    else root.removeProperty('--zarn-block-stroke');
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
