/**
 * View culling of large workspaces: stacks far outside the view leave the rendered canvas for a
 * hidden parking group (a comment keeps their place among the stacks) and come back when they
 * come into view; below the overview scale every stack is parked and coloured boxes stand in.
 * Of a stack a load draws, the blocks below the view stay in a hidden drawing in their place until
 * the view comes near them or they change.
 */
import * as Blockly from 'blockly/core';

import { cull_stacks, drawn_area, first_screen_stacks, k_culling_threshold, k_overview_return_scale, type Box, type Place } from '../../core/workspace/view_culling';

const k_svg = Blockly.utils.dom.SVG_NS;

const k_bookkeeping_events = new Set<string>([
  Blockly.Events.BLOCK_CREATE,
  Blockly.Events.BLOCK_DELETE,
  Blockly.Events.BLOCK_MOVE,
  Blockly.Events.FINISHED_LOADING,
  Blockly.Events.VIEWPORT_CHANGE,
  Blockly.Events.THEME_CHANGE,
]);

export interface CullingStats {
  drawn: number;
  parked: number;
  overview: boolean;
}

export class ViewCulling {
  private readonly parking: SVGSVGElement;
  private readonly overview: SVGGElement;
  private readonly label: HTMLDivElement;
  private readonly parked = new Map<string, { root: SVGGElement; place: Comment }>();
  /** By block id: a block's drawing, with the blocks nested in it, held in a hidden drawing in its place. */
  private readonly held = new Map<string, { root: SVGGElement; hold: SVGSVGElement }>();
  private readonly listener: (event: Blockly.Events.Abstract) => void;
  private frame = 0;
  private bulk = false;
  /** Stacks a bulk load stages before its canvas is shown again. */
  private hiddenFor = 0;
  private showingOverview = false;

  constructor(
    private readonly workspace: Blockly.WorkspaceSvg,
    overviewText: string,
  ) {
    const canvas = workspace.getCanvas();
    // A hidden nested drawing rather than a hidden group: the page keeps laying out what a hidden group
    // holds, on every frame that changes the canvas.
    this.parking = document.createElementNS(k_svg, 'svg') as SVGSVGElement;
    this.parking.setAttribute('data-zarn-role', 'parked-stacks');
    this.parking.style.display = 'none';
    canvas.appendChild(this.parking);
    this.overview = document.createElementNS(k_svg, 'g') as SVGGElement;
    this.overview.setAttribute('data-zarn-role', 'workspace-overview');
    this.overview.addEventListener('dblclick', (event) => this.zoomTo((event.target as Element).getAttribute('data-zarn-stack')));
    this.label = document.createElement('div');
    this.label.className = 'workspace-overview-label';
    this.label.setAttribute('data-zarn-role', 'workspace-overview-label');
    this.label.textContent = overviewText;
    this.listener = (event) => {
      if (this.bulk) return;
      // A parked stack that changes is drawn again at once, so it renders where it can be measured.
      const id = (event as { blockId?: string }).blockId;
      const block = id ? workspace.getBlockById(id) : null;
      if (block && this.held.size > 0) {
        // A held block that changes is drawn at once, as a parked stack is; a dragged block takes the
        // blocks held below it along, drawn.
        if (!event.isUiEvent) this.releaseAround(block);
        else if (event.type === Blockly.Events.BLOCK_DRAG && (event as Blockly.Events.BlockDrag).isStart) this.releaseBelow(block);
      }
      const root = block?.getRootBlock() ?? null;
      if (root && !event.isUiEvent) this.unpark(root.id);
      if (k_bookkeeping_events.has(event.type) || (root && !event.isUiEvent)) this.schedule();
    };
    workspace.addChangeListener(this.listener);
  }

  /** Culls now (and again whenever the view or the stacks change). */
  refresh(): void {
    if (this.frame) cancelAnimationFrame(this.frame);
    this.frame = 0;
    if (this.workspace.isDragging()) {
      this.schedule();
      return;
    }
    const blocks = this.workspace.getAllBlocks(false).length;
    // A small workspace with nothing parked or held has nothing to do.
    if (blocks < k_culling_threshold && this.parked.size === 0 && this.held.size === 0 && !this.showingOverview) return;
    const tops = this.workspace.getTopBlocks(false);
    const boxes = new Map<string, Box>();
    for (const block of tops) boxes.set(block.id, block.getBoundingRectangle());
    const decision = cull_stacks(boxes, {
      visible: this.visible(),
      scale: this.workspace.scale,
      blocks,
    });
    for (const id of [...this.parked.keys()]) if (decision.drawn.has(id) || !boxes.has(id)) this.unpark(id);
    for (const block of tops) if (!decision.drawn.has(block.id)) this.park(block);
    this.drawOverview(decision.overview ? tops : null, boxes);
    if (!decision.active) for (const id of [...this.held.keys()]) this.release(id);
    else if (!decision.overview) this.releaseReached();
  }

  /**
   * A progressive load of stacks put at `places`: each loaded stack is parked at once unless it is in
   * view; culling waits for the end. The canvas is hidden until the stacks of the first screen are in,
   * so that neither removing the old blocks nor adding new ones makes the page style and paint them.
   */
  beginBulkLoad(places: readonly Place[]): void {
    this.bulk = true;
    // The held blocks go with the blocks the load replaces.
    this.held.clear();
    this.hiddenFor = first_screen_stacks(places, this.visible(), this.workspace.scale);
    this.setCanvasShown(this.hiddenFor === 0);
  }

  /** Parks a loaded stack out of view; true when it completed the first screen, which the page can now draw. */
  stageLoadedStack(block: Blockly.BlockSvg): boolean {
    if (!this.bulk) return false;
    const decision = cull_stacks(new Map([[block.id, block.getBoundingRectangle()]]), {
      visible: this.visible(),
      scale: this.workspace.scale,
      blocks: Number.MAX_SAFE_INTEGER,
    });
    if (!decision.drawn.has(block.id)) this.park(block);
    else this.holdBelow(block, drawn_area(this.visible(), this.workspace.scale));
    if (this.hiddenFor === 0) return false;
    this.hiddenFor -= 1;
    if (this.hiddenFor > 0) return false;
    this.setCanvasShown(true);
    return true;
  }

  endBulkLoad(): void {
    this.bulk = false;
    this.hiddenFor = 0;
    this.setCanvasShown(true);
    this.refresh();
  }

  stats(): CullingStats {
    return { drawn: this.workspace.getTopBlocks(false).length - this.parked.size, parked: this.parked.size, overview: this.showingOverview };
  }

  dispose(): void {
    if (this.frame) cancelAnimationFrame(this.frame);
    this.frame = 0;
    this.workspace.removeChangeListener(this.listener);
    this.held.clear();
    this.setCanvasShown(true);
    for (const id of [...this.parked.keys()]) this.unpark(id);
    this.parking.remove();
    this.overview.remove();
    this.label.remove();
  }

  /** The visible area in workspace units. */
  private visible(): Box {
    const view = this.workspace.getMetricsManager().getViewMetrics(true);
    return { left: view.left, top: view.top, right: view.left + view.width, bottom: view.top + view.height };
  }

  private setCanvasShown(shown: boolean): void {
    this.workspace.getCanvas().style.display = shown ? '' : 'none';
  }

  private schedule(): void {
    if (!this.frame) this.frame = requestAnimationFrame(() => this.refresh());
  }

  /**
   * Holds each block of `block`'s drawing whose top lies below `area`, with the blocks nested in it, in a
   * hidden drawing in its place. The blocks of a stack nest their drawings in the block above, and the
   * page lays out, and later takes apart, a nested drawing at a cost that grows with its depth for each
   * element; what it never laid out it takes apart at once. So only a drawing the page has not laid
   * out yet is held: a stack just loaded, or the blocks of one just let go. A hidden nested drawing
   * rather than a hidden group: the page lays out what a hidden group holds. The held blocks' places
   * read through the drawing stay the same, for the hidden drawing adds no offset.
   */
  private holdBelow(block: Blockly.BlockSvg, area: Box): void {
    Blockly.renderManagement.triggerQueuedRenders(this.workspace);
    const pending: [Blockly.BlockSvg, number][] = [[block, block.getRelativeToSurfaceXY().y]];
    for (let next = pending.pop(); next; next = pending.pop()) {
      const [parent, top] = next;
      for (const child of parent.getChildren(false)) {
        const root = child.getSvgRoot();
        const y = top + Blockly.utils.svgMath.getRelativeXY(root).y;
        if (y <= area.bottom) {
          pending.push([child, y]);
          continue;
        }
        const hold = document.createElementNS(k_svg, 'svg') as SVGSVGElement;
        hold.style.display = 'none';
        root.replaceWith(hold);
        hold.appendChild(root);
        this.held.set(child.id, { root, hold });
      }
    }
  }

  /** Lets go of each held block the drawn area reached, holding again what of it still lies below. */
  private releaseReached(): void {
    const area = drawn_area(this.visible(), this.workspace.scale);
    for (const id of [...this.held.keys()]) {
      const block = this.heldBlock(id);
      if (!block || block.getRelativeToSurfaceXY().y > area.bottom) continue;
      this.release(id);
      this.holdBelow(block, area);
    }
  }

  /** Lets go of the held block that is `block` or holds it. */
  private releaseAround(block: Blockly.BlockSvg): void {
    for (let above: Blockly.BlockSvg | null = block; above; above = above.getParent()) {
      if (this.held.has(above.id)) return this.release(above.id);
    }
  }

  /** Lets go of every held block below `block`. */
  private releaseBelow(block: Blockly.BlockSvg): void {
    for (const id of [...this.held.keys()]) {
      for (let above = this.heldBlock(id)?.getParent() ?? null; above; above = above.getParent()) {
        if (above !== block) continue;
        this.release(id);
        break;
      }
    }
  }

  /** The block of a held drawing still held; a drawing the library disposed or took out of its hold lets go. */
  private heldBlock(id: string): Blockly.BlockSvg | null {
    const block = this.workspace.getBlockById(id);
    const entry = this.held.get(id);
    if (block && entry && block.getSvgRoot() === entry.root && entry.root.parentNode === entry.hold) return block;
    this.release(id);
    return null;
  }

  private release(id: string): void {
    const entry = this.held.get(id);
    if (!entry) return;
    this.held.delete(id);
    if (entry.root.parentNode === entry.hold) entry.hold.replaceWith(entry.root);
    else entry.hold.remove();
  }

  private park(block: Blockly.BlockSvg): void {
    const root = block.getSvgRoot();
    if (this.parked.get(block.id)?.root === root || root.parentNode !== this.workspace.getCanvas()) return;
    // A block of the same id disposed while parked (a workspace loaded over itself) left only its place.
    this.unpark(block.id);
    const place = document.createComment('parked stack');
    root.before(place);
    this.parking.appendChild(root);
    this.parked.set(block.id, { root, place });
  }

  private unpark(id: string): void {
    const entry = this.parked.get(id);
    if (!entry) return;
    this.parked.delete(id);
    if (entry.root.parentNode === this.parking) {
      if (entry.place.parentNode) entry.place.replaceWith(entry.root);
      else this.workspace.getCanvas().insertBefore(entry.root, this.parking);
    }
    entry.place.remove();
  }

  private drawOverview(stacks: Blockly.BlockSvg[] | null, boxes: Map<string, Box>): void {
    this.showingOverview = stacks !== null;
    this.overview.replaceChildren();
    if (!stacks) {
      this.overview.remove();
      this.label.remove();
      return;
    }
    for (const block of stacks) {
      const box = boxes.get(block.id)!;
      const rect = document.createElementNS(k_svg, 'rect');
      const attributes = { x: box.left, y: box.top, width: box.right - box.left, height: box.bottom - box.top, rx: 6, fill: block.getColour(), 'fill-opacity': 0.65, 'data-zarn-stack': block.id };
      for (const [name, value] of Object.entries(attributes)) rect.setAttribute(name, String(value));
      this.overview.appendChild(rect);
    }
    if (!this.overview.isConnected) this.workspace.getCanvas().appendChild(this.overview);
    if (!this.label.isConnected) this.workspace.getInjectionDiv().appendChild(this.label);
  }

  private zoomTo(id: string | null): void {
    if (!id || !this.workspace.getBlockById(id)) return;
    this.workspace.setScale(k_overview_return_scale);
    this.refresh();
    this.workspace.centerOnBlock(id);
  }
}
