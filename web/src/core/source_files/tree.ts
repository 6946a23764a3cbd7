// The project source files as a tree of folders and files, from the relative names the core lists.

export interface SourceFolder {
  name: string;
  /** Relative path of the folder, "" for the project root. */
  path: string;
  folders: SourceFolder[];
  files: string[];
}

export function source_tree(names: readonly string[]): SourceFolder {
  const root: SourceFolder = { name: '', path: '', folders: [], files: [] };
  for (const name of [...names].sort()) {
    const segments = name.split('/');
    let folder = root;
    for (const segment of segments.slice(0, -1)) {
      const path = folder.path ? `${folder.path}/${segment}` : segment;
      let next = folder.folders.find((child) => child.name === segment);
      if (!next) {
        next = { name: segment, path, folders: [], files: [] };
        folder.folders.push(next);
      }
      folder = next;
    }
    folder.files.push(name);
  }
  return root;
}

export function last_segment(name: string): string {
  return name.slice(name.lastIndexOf('/') + 1);
}

const k_header = /\.(h|hh|hpp|hxx|inc|ipp|tpp)$/i;

export function is_header(name: string): boolean {
  return k_header.test(name);
}

/** The name a file dropped on a folder takes; null when it would not move. */
export function dropped_name(name: string, folder: string): string | null {
  const target = folder ? `${folder}/${last_segment(name)}` : last_segment(name);
  return target === name ? null : target;
}
