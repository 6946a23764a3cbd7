/**
 * The runtime block catalogue: one entry per block type the board's toolbox
 * offers, in toolbox order, published on the page for block search and the
 * other readers. Built from the toolbox XML the workspace shows.
 */
import * as Blockly from 'blockly/core';

import { text_of_board, type BoardText } from '../../core/board_text/board_text';
import type { CatalogEntry } from '../../core/search/block_search';
import { displayName } from '../catalogue';

export interface BlockCatalog {
  schemaVersion: 2;
  board: string;
  generatedAt: string;
  blockCount: number;
  blocks: CatalogEntry[];
}

export const k_catalog_event = 'zarn-block-catalog-updated';

function parseToolbox(xml: string): Element | null {
  const parser = new DOMParser();
  const parse = (text: string) => {
    const document = parser.parseFromString(text, 'text/xml');
    const root = document.documentElement;
    return document.getElementsByTagName('parsererror').length === 0 && root?.localName === 'xml' ? root : null;
  };
  return parse(xml) ?? parse(`<xml>${xml}</xml>`);
}

/** A block's text form (at most 160 characters), made in a scratch workspace without rendering; null when it cannot be made. */
function textForm(scratch: Blockly.Workspace, type: string): string | null {
  try {
    const block = scratch.newBlock(type);
    const text = block.toString(160, '').replace(/\s+/g, ' ').trim();
    block.dispose(false);
    return text && text !== type ? text : null;
  } catch {
    return null;
  }
}

function keywordsOf(...texts: (string | undefined)[]): string[] {
  const words = texts.flatMap((text) => (text ?? '').split(/[_-]+/)).map((word) => word.trim().toLowerCase());
  return [...new Set(words.filter(Boolean))];
}

/** Builds the catalogue of a toolbox; an unreadable toolbox gives no entries. */
export function buildBlockCatalog(board: BoardText | null, toolboxXml: string): BlockCatalog {
  const root = parseToolbox(toolboxXml);
  const entries: CatalogEntry[] = [];
  const seen = new Set<string>();
  const serializer = new XMLSerializer();
  const scratch = new Blockly.Workspace();
  Blockly.Events.disable();
  try {
    // A package's categories name the package: their blocks are that library's.
    const walk = (category: Element, path: string[], categoryId: string | undefined, libraryId: string | undefined) => {
      for (const child of Array.from(category.children)) {
        if (child.localName === 'category') {
          const name = child.getAttribute('name')?.trim();
          const id = child.getAttribute('data-category-id')?.trim() || categoryId;
          walk(child, name ? [...path, name] : path, id, child.getAttribute('data-library-id') || libraryId);
        } else if (child.localName === 'block') {
          const type = child.getAttribute('type') ?? '';
          if (!type || seen.has(type)) continue;
          seen.add(type);
          const shown = textForm(scratch, type);
          entries.push({
            type,
            ...(categoryId ? { category_id: categoryId } : {}),
            ...(libraryId ? { library_id: libraryId } : {}),
            category: path.join(' / '),
            display_name: shown ?? displayName(type, 'zh-CN') ?? type,
            captions: { 'zh-CN': displayName(type, 'zh-CN') ?? undefined, 'en-US': displayName(type, 'en-US') ?? undefined },
            xml_template: serializer.serializeToString(child),
            keywords: keywordsOf(shown ?? undefined, type),
            source: 'toolbox',
          });
        }
      }
    };
    for (const category of Array.from(root?.children ?? [])) {
      if (category.localName !== 'category') continue;
      const name = category.getAttribute('name')?.trim();
      walk(category, name ? [name] : [], category.getAttribute('data-category-id')?.trim() || undefined, category.getAttribute('data-library-id') || undefined);
    }
  } finally {
    Blockly.Events.enable();
    scratch.dispose();
  }
  return { schemaVersion: 2, board: text_of_board(board), generatedAt: new Date().toISOString(), blockCount: entries.length, blocks: entries };
}

/** Replaces the page's catalogue and tells its readers. */
export function publishBlockCatalog(catalog: BlockCatalog): void {
  (window as unknown as { ZARN_BLOCK_CATALOG: BlockCatalog }).ZARN_BLOCK_CATALOG = catalog;
  window.dispatchEvent(new CustomEvent(k_catalog_event, { detail: catalog }));
}

/** Creates a block from a catalogue entry: its toolbox template when that parses to a block, else a plain block of the type. */
export function createFromEntry(workspace: Blockly.WorkspaceSvg, entry: CatalogEntry): Blockly.BlockSvg {
  if (entry.xml_template) {
    try {
      const element = Blockly.utils.xml.textToDom(entry.xml_template);
      if (element.localName === 'block') return Blockly.Xml.domToBlock(element, workspace) as Blockly.BlockSvg;
    } catch {
      // Falls back to a plain block below.
    }
  }
  const block = workspace.newBlock(entry.type);
  block.initSvg();
  block.render();
  return block;
}
