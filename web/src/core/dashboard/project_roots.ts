// The project folders: the first is the default for new projects and the file dialogs.

const same = (a: string, b: string) => a.toLowerCase() === b.toLowerCase();

/** Adds a folder at the end unless it is already listed (compared case-insensitively). */
export function add_root(roots: readonly string[], folder: string): string[] {
  return roots.some((root) => same(root, folder)) ? [...roots] : [...roots, folder];
}

/** Moves a folder to the front. */
export function make_default_root(roots: readonly string[], folder: string): string[] {
  return [folder, ...roots.filter((root) => root !== folder)];
}

/** The list to store: trimmed, no empty entries, no case-insensitive duplicates; null when nothing is left. */
export function roots_to_save(roots: readonly string[]): string[] | null {
  const kept: string[] = [];
  for (const root of roots.map((entry) => entry.trim())) {
    if (root !== '' && !kept.some((entry) => same(entry, root))) kept.push(root);
  }
  return kept.length > 0 ? kept : null;
}
