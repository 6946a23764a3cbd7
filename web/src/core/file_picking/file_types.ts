// The file types a file picker asks for, as the page's own folder browser applies them.

export interface FileType {
  name: string;
  /** Without the dot; "*" stands for any. */
  extensions: readonly string[];
}

/** Whether a file name ends in one of the types' extensions (letter case ignored); any name without types. */
export function is_of_types(name: string, types: readonly FileType[]): boolean {
  if (types.length === 0) return true;
  const lower = name.toLowerCase();
  return types.some((type) => type.extensions.some((extension) => extension === '*' || lower.endsWith(`.${extension.toLowerCase()}`)));
}

/** The types as a picker names them: "Board package (*.zip)", joined by "; ". */
export function types_label(types: readonly FileType[]): string {
  return types.map((type) => `${type.name} (${type.extensions.map((extension) => `*.${extension}`).join(', ')})`).join('; ');
}

/** The folder and the file name of a path a save picker offers ("/a/b.zip", "b.zip" or "/a/"). */
export function offered_place(path: string | undefined): { folder?: string; name?: string } {
  if (!path) return {};
  const cut = path.lastIndexOf('/');
  if (cut < 0) return { name: path };
  const name = path.slice(cut + 1);
  return { folder: path.slice(0, cut) || '/', ...(name ? { name } : {}) };
}
