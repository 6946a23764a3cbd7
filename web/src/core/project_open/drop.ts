// Which dropped or dragged files the main window can open: exactly one project file.

const k_project_extensions = ['.zarn', '.dovrel'];

export function is_project_file(path: string): boolean {
  const lower = path.toLowerCase();
  return k_project_extensions.some((extension) => lower.endsWith(extension));
}

/** The last component of a path with either separator. */
export function file_name(path: string): string {
  return path.split(/[\\/]/).filter(Boolean).pop() ?? path;
}

export type DropVerdict =
  | { state: 'ready'; path: string; name: string }
  | { state: 'invalid'; reason: 'no-path' | 'several' | 'not-project'; name: string };

/** The verdict on a drop of these paths (or, while dragging, of file names only). */
export function classify_drop(paths: readonly string[]): DropVerdict {
  if (paths.length === 0) return { state: 'invalid', reason: 'no-path', name: '' };
  if (paths.length > 1) return { state: 'invalid', reason: 'several', name: '' };
  const name = file_name(paths[0]);
  return is_project_file(paths[0])
    ? { state: 'ready', path: paths[0], name }
    : { state: 'invalid', reason: 'not-project', name };
}

/** The local paths of a drop's `text/uri-list`: `file:` addresses decoded, comments skipped. */
export function paths_of_uri_list(list: string): string[] {
  const paths: string[] = [];
  for (const line of list.split(/\r?\n/)) {
    const text = line.trim();
    if (text === '' || text.startsWith('#')) continue;
    try {
      const url = new URL(text);
      if (url.protocol === 'file:') paths.push(decodeURIComponent(url.pathname));
    } catch {
      // Not an address: not a file either.
    }
  }
  return paths;
}

/** A request id for a drop: unique within the page's life, recognisable in logs. */
export function drop_request_id(now_ms: number, random: () => number): string {
  let suffix = '';
  for (let index = 0; index < 6; index += 1) suffix += Math.floor(random() * 36).toString(36);
  return `drag-drop-${now_ms}-${suffix}`;
}
