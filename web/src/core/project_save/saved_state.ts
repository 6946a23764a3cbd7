// What counts as a saved project: a fingerprint of everything a save writes, and the command a save sends.

export interface SavedState {
  workspace: unknown;
  buildTarget: string | null;
  board: string;
  boardPackageId: string;
  options: Record<string, string>;
}

function sorted(value: unknown): unknown {
  if (Array.isArray(value)) return value.map(sorted);
  if (typeof value !== 'object' || value === null) return value;
  const entries = Object.entries(value as Record<string, unknown>).sort(([a], [b]) => (a < b ? -1 : a > b ? 1 : 0));
  return Object.fromEntries(entries.map(([key, inner]) => [key, sorted(inner)]));
}

/** JSON text with object keys sorted at every level: equal states give equal texts whatever their key order. */
export function saved_state_fingerprint(state: SavedState): string {
  return JSON.stringify(sorted(state));
}

/** Files saved whole by `save_project_as` onto themselves; anything else is a folder project. */
export function is_project_document(path: string): boolean {
  return /\.(zarn|dovrel)$/i.test(path.trim());
}

/**
 * The project file that a name typed into the folder browser stands for in `folder`: the name gets
 * the project extension when it has none. Null when the name is not one plain file name.
 */
export function project_file_in(folder: string, name: string): string | null {
  const trimmed = name.trim();
  if (trimmed === '' || trimmed === '.' || trimmed === '..' || /[/\\\u0000-\u001f\u007f-\u009f]/.test(trimmed)) return null;
  return `${folder.replace(/\/+$/, '')}/${is_project_document(trimmed) ? trimmed : `${trimmed}.zarn`}`;
}

export interface SaveContent extends SavedState {
  code: string;
}

/** The command and arguments that save the content into the project at `path` (for a document, onto itself). */
export function save_command(path: string, content: SaveContent): { command: string; args: Record<string, unknown> } {
  const common = {
    code: content.code,
    board: content.board,
    options: JSON.stringify(content.options),
    boardPackageId: content.boardPackageId,
    blockPackageInventory: [],
    ...(content.buildTarget === null ? {} : { buildTarget: content.buildTarget }),
  };
  const workspace = JSON.stringify(content.workspace);
  if (is_project_document(path)) {
    return { command: 'save_project_as', args: { targetPath: path, sourcePath: path, xml: workspace, ...common } };
  }
  return { command: 'save_project', args: { path, blocklyXml: workspace, ...common } };
}
