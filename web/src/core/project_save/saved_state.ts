// What counts as a saved project: a fingerprint of everything a save writes, and the command a save sends.

import { k_source_state_key, type SourceRecord } from '../source_mode/record';
import type { InventoryItem } from '../block_packages/runtime_entries';

export interface SavedState {
  workspace: unknown;
  buildTarget: string | null;
  board: string;
  boardPackageId: string;
  options: Record<string, string>;
}

type Step = { text: string } | { value: unknown };

const k_skipped = new Set(['undefined', 'function', 'symbol']);

/** Object keys as `JSON.stringify` writes them, or sorted as an object rebuilt in sorted order has them. */
function keys_of(value: object, sort_keys: boolean): string[] {
  const keys = Object.keys(value);
  if (!sort_keys) return keys;
  // An object puts integer-like keys first in ascending order whatever the insertion order: so does this.
  return Object.keys(Object.fromEntries(keys.sort((a, b) => (a < b ? -1 : a > b ? 1 : 0)).map((key) => [key, 0])));
}

/**
 * `JSON.stringify` of plain JSON data (no `toJSON`, no cycles), optionally with object keys sorted at
 * every level, written with an explicit stack: a long statement chain nests thousands of levels deep.
 */
export function json_text(value: unknown, sort_keys = false): string {
  const out: string[] = [];
  const pending: Step[] = [{ value }];
  while (pending.length > 0) {
    const step = pending.pop()!;
    if ('text' in step) {
      out.push(step.text);
      continue;
    }
    const item = step.value;
    if (typeof item !== 'object' || item === null) {
      out.push(k_skipped.has(typeof item) ? 'null' : JSON.stringify(item));
      continue;
    }
    const steps: Step[] = [];
    if (Array.isArray(item)) {
      // An index loop, not forEach: holes are written as null.
      for (let index = 0; index < item.length; index += 1) steps.push({ text: index === 0 ? '[' : ',' }, { value: item[index] });
      if (steps.length === 0) steps.push({ text: '[' });
      steps.push({ text: ']' });
    } else {
      for (const key of keys_of(item, sort_keys)) {
        const inner = (item as Record<string, unknown>)[key];
        if (!k_skipped.has(typeof inner)) steps.push({ text: `${steps.length === 0 ? '{' : ','}${JSON.stringify(key)}:` }, { value: inner });
      }
      if (steps.length === 0) steps.push({ text: '{' });
      steps.push({ text: '}' });
    }
    for (let index = steps.length - 1; index >= 0; index -= 1) pending.push(steps[index]);
  }
  return out.join('');
}

/**
 * The source record as far as it is work to save: its handwritten text where that differs from the code
 * it was based on. Which of blocks or source is edited is a view: a switch with nothing typed saves nothing.
 */
function source_text_of(record: unknown): unknown {
  const { code, generatedBase, pendingGenerated } = (record ?? {}) as Partial<SourceRecord>;
  return code === generatedBase && pendingGenerated === undefined ? undefined : { code, generatedBase, pendingGenerated };
}

/**
 * JSON text with object keys sorted at every level: equal states give equal texts whatever their key
 * order, and states that differ only in the editing mode give equal texts.
 */
export function saved_state_fingerprint(state: SavedState): string {
  const workspace = state.workspace as Record<string, unknown> | null;
  if (typeof workspace !== 'object' || workspace === null || !(k_source_state_key in workspace)) return json_text(state, true);
  return json_text({ ...state, workspace: { ...workspace, [k_source_state_key]: source_text_of(workspace[k_source_state_key]) } }, true);
}

/** Files saved whole by `save_project_as` onto themselves; anything else is a folder project. */
export function is_project_document(path: string): boolean {
  return /\.(zarn|dovrel)$/i.test(path.trim());
}

export interface SaveContent extends SavedState {
  code: string;
  /** The enabled block packages whose id, version and content hash the project records. */
  blockPackageInventory?: InventoryItem[];
}

/** The command and arguments that save the content into the project at `path` (for a document, onto itself). */
export function save_command(path: string, content: SaveContent): { command: string; args: Record<string, unknown> } {
  const common = {
    code: content.code,
    board: content.board,
    options: JSON.stringify(content.options),
    boardPackageId: content.boardPackageId,
    blockPackageInventory: content.blockPackageInventory ?? [],
    ...(content.buildTarget === null ? {} : { buildTarget: content.buildTarget }),
  };
  const workspace = json_text(content.workspace);
  if (is_project_document(path)) {
    return { command: 'save_project_as', args: { targetPath: path, sourcePath: path, xml: workspace, ...common } };
  }
  return { command: 'save_project', args: { path, blocklyXml: workspace, ...common } };
}
