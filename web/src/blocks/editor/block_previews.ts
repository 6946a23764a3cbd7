/**
 * Rendered previews of catalogue blocks for the block dock: each block is drawn once in a hidden,
 * read-only workspace with the editor's renderer, theme and skin, and its drawing kept as SVG text.
 */
import * as Blockly from 'blockly/core';

import type { CatalogEntry } from '../../core/search/block_search';
import type { SkinId } from '../../core/workspace/skins';
import { createFromEntry } from './block_catalogue';
import { BlockRepaint } from './block_repaint';

const k_svg = 'http://www.w3.org/2000/svg';
const k_skin_reference = /url\(#(zarn-skin-[^)]+)\)/g;
let previews_with_paints = 0;

export class BlockPreviews {
  private readonly host: HTMLDivElement;
  private readonly workspace: Blockly.WorkspaceSvg;
  private readonly repaint: BlockRepaint;
  private readonly cache = new Map<string, string | null>();

  constructor(
    parent: HTMLElement,
    private readonly editor: Blockly.WorkspaceSvg,
    private readonly skin: SkinId,
    private readonly renderer: string,
  ) {
    this.host = document.createElement('div');
    this.host.className = 'block-preview-host';
    this.host.setAttribute('aria-hidden', 'true');
    parent.appendChild(this.host);
    this.workspace = Blockly.inject(this.host, {
      readOnly: true,
      renderer,
      theme: editor.getTheme(),
      scrollbars: false,
      sounds: false,
      zoom: { controls: false, wheel: false, startScale: 1 },
      move: { drag: false, wheel: false, scrollbars: false },
      media: '/blockly/media/',
    });
    // Injecting makes the new workspace the main one; the editor keeps that role.
    Blockly.common.setMainWorkspace(editor);
    this.repaint = new BlockRepaint(this.workspace, skin);
  }

  /** The preview of an entry as SVG text; null when it cannot be drawn. */
  preview(entry: CatalogEntry, locale: string): string | null {
    // The editor's theme may have changed after this workspace was made.
    if (this.workspace.getTheme() !== this.editor.getTheme()) this.workspace.setTheme(this.editor.getTheme());
    const key = [locale, this.skin, this.renderer, this.editor.getTheme().name, entry.type, entry.xml_template ?? ''].join(':');
    if (!this.cache.has(key)) this.cache.set(key, this.draw(entry));
    return this.cache.get(key) ?? null;
  }

  dispose(): void {
    this.repaint.dispose();
    this.workspace.dispose();
    this.host.remove();
    Blockly.common.setMainWorkspace(this.editor);
  }

  private draw(entry: CatalogEntry): string | null {
    const enabled = Blockly.Events.isEnabled();
    Blockly.Events.disable();
    try {
      this.workspace.clear();
      const block = createFromEntry(this.workspace, entry);
      for (const part of [block, ...block.getDescendants(false)]) {
        part.setMovable(false);
        part.setDeletable(false);
        part.setEditable(false);
      }
      block.moveTo(new Blockly.utils.Coordinate(0, 0));
      block.render();
      Blockly.renderManagement.triggerQueuedRenders();
      this.repaint.repaintAll();
      const size = block.getHeightWidth();
      const width = Math.max(12, Math.ceil(size.width)) + 6;
      const height = Math.max(12, Math.ceil(size.height)) + 6;
      const drawing = block.getSvgRoot().cloneNode(true) as SVGGElement;
      drawing.setAttribute('transform', 'translate(3,3)');
      drawing.classList.remove('blocklySelected', 'blocklyDragging');
      for (const element of [drawing, ...Array.from(drawing.querySelectorAll('*'))]) {
        element.removeAttribute('tabindex');
        element.removeAttribute('id');
      }
      const svg = document.createElementNS(k_svg, 'svg');
      for (const [name, value] of Object.entries({
        viewBox: `0 0 ${width} ${height}`,
        width: String(width),
        height: String(height),
        preserveAspectRatio: 'xMinYMid meet',
        'aria-hidden': 'true',
        'data-zarn-blockly-skin': this.skin,
      })) {
        svg.setAttribute(name, value);
      }
      svg.setAttribute('class', `${this.workspace.getRenderer().getClassName()} ${this.workspace.getTheme().getClassName()}`);
      this.copyPaints(drawing, svg);
      svg.appendChild(drawing);
      return svg.outerHTML;
    } catch {
      return null;
    } finally {
      this.workspace.clear();
      if (enabled) Blockly.Events.enable();
    }
  }

  // Skin paints the drawing refers to go along under ids of their own, as the preview leaves the canvas.
  private copyPaints(drawing: SVGGElement, svg: SVGSVGElement): void {
    const canvas = this.workspace.getParentSvg();
    const renamed = new Map<string, string>();
    const elements = [drawing, ...Array.from(drawing.querySelectorAll('*'))];
    for (const element of elements) {
      for (const attribute of Array.from(element.attributes)) {
        for (const [, id] of attribute.value.matchAll(k_skin_reference)) if (!renamed.has(id)) renamed.set(id, '');
      }
    }
    if (renamed.size === 0) return;
    previews_with_paints += 1;
    const defs = document.createElementNS(k_svg, 'defs');
    defs.setAttribute('data-zarn-block-skin-preview-defs', '');
    let position = 0;
    for (const id of renamed.keys()) {
      const paint = canvas.querySelector(`[id="${id}"]`);
      if (!paint) continue;
      position += 1;
      const copy = paint.cloneNode(true) as Element;
      const fresh = `zarn-block-preview-${previews_with_paints}-${position}`;
      copy.id = fresh;
      renamed.set(id, fresh);
      defs.appendChild(copy);
    }
    svg.appendChild(defs);
    for (const element of elements) {
      for (const attribute of Array.from(element.attributes)) {
        if (!attribute.value.includes('url(#zarn-skin-')) continue;
        element.setAttribute(attribute.name, attribute.value.replace(k_skin_reference, (whole, id: string) => (renamed.get(id) ? `url(#${renamed.get(id)})` : whole)));
      }
    }
  }
}
