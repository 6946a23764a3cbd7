/**
 * View culling of large workspaces: stacks far outside the view leave the rendered canvas for a
 * hidden parking group (a comment keeps their place among the stacks) and come back when they
 * come into view; below the overview scale every stack is parked and coloured boxes stand in.
 */
import * as Blockly from 'blockly/core';

import { cull_stacks, first_screen_stacks, k_culling_threshold, k_overview_return_scale, type Box, type Place } from '../../core/workspace/view_culling';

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
      const root = id ? workspace.getBlockById(id)?.getRootBlock() : null;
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
    // A small workspace with nothing parked has nothing to do.
    if (blocks < k_culling_threshold && this.parked.size === 0 && !this.showingOverview) return;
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
  }

  /**
   * A progressive load of stacks put at `places`: each loaded stack is parked at once unless it is in
   * view; culling waits for the end. The canvas is hidden until the stacks of the first screen are in,
   * so that neither removing the old blocks nor adding new ones makes the page style and paint them.
   */
  beginBulkLoad(places: readonly Place[]): void {
    this.bulk = true;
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
