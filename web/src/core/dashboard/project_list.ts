// The home screen's project list: summaries as the core lists them, pins, family filters, search and paging.
import { parse_board_text } from '../board_text/board_text';

export interface ProjectSummary {
  name: string;
  path: string;
  board: string;
  board_package_id: string;
  block_count?: number;
  last_modified: string;
}

/** The summaries of a `list_projects` or `list_community_examples` answer; malformed entries are dropped. */
export function read_project_summaries(value: unknown): ProjectSummary[] {
  if (!Array.isArray(value)) return [];
  return value.flatMap((entry): ProjectSummary[] => {
    if (typeof entry !== 'object' || entry === null) return [];
    const record = entry as Record<string, unknown>;
    if (typeof record.name !== 'string' || typeof record.path !== 'string') return [];
    const text = (key: string) => (typeof record[key] === 'string' ? (record[key] as string) : '');
    return [
      {
        name: record.name,
        path: record.path,
        board: text('board'),
        board_package_id: text('board_package_id'),
        ...(typeof record.block_count === 'number' ? { block_count: record.block_count } : {}),
        last_modified: text('last_modified'),
      },
    ];
  });
}

export const k_pins_key = 'zarn.dashboard.pinnedProjects.v1';
export const k_page_size = 20;

/** The form pins are compared in: trimmed, "/" and "\" runs as one "\", no trailing "\", lower case. */
export function pin_key(path: string): string {
  return path.trim().replace(/[\\/]+/g, '\\').replace(/\\+$/, '').toLowerCase();
}

/** The stored pins, without entries that are not paths and without duplicates. */
export function read_pins(stored: string | null): string[] {
  let value: unknown;
  try {
    value = JSON.parse(stored ?? '[]');
  } catch {
    return [];
  }
  if (!Array.isArray(value)) return [];
  const seen = new Set<string>();
  return value.filter((path): path is string => {
    if (typeof path !== 'string' || path.trim() === '') return false;
    const key = pin_key(path);
    if (seen.has(key)) return false;
    seen.add(key);
    return true;
  });
}

export function is_pinned(pins: readonly string[], path: string): boolean {
  const key = pin_key(path);
  return pins.some((pin) => pin_key(pin) === key);
}

/** Adds the path at the front, or removes it when pinned. */
export function toggle_pin(pins: readonly string[], path: string): string[] {
  return is_pinned(pins, path) ? unpin(pins, path) : [path, ...pins];
}

export function unpin(pins: readonly string[], path: string): string[] {
  const key = pin_key(path);
  return pins.filter((pin) => pin_key(pin) !== key);
}

/** A pin of the project at `from` stays on it at `to`, its path after a rename. */
export function repin(pins: readonly string[], from: string, to: string): string[] {
  const key = pin_key(from);
  return pins.map((pin) => (pin_key(pin) === key ? to : pin));
}

/** "Arduino AVR" for arduino:avr; the architecture in capitals when vendor and architecture agree. */
export function board_family(fqbn: string): string {
  const board = parse_board_text(fqbn);
  if (board === null) return '';
  const { package: vendor, architecture } = board;
  if (vendor === 'arduino' && architecture === 'avr') return 'Arduino AVR';
  if (vendor === architecture) return architecture.toUpperCase();
  return `${vendor.charAt(0).toUpperCase()}${vendor.slice(1)} ${architecture.toUpperCase()}`;
}

/** The families present, in the order their first project is listed. */
export function families(projects: readonly ProjectSummary[]): string[] {
  return [...new Set(projects.map((project) => board_family(project.board)).filter((family) => family !== ''))];
}

export type FamilyFilter = 'all' | 'pinned' | string;

/**
 * The projects to show: matching the search (name, FQBN or the board's display name) and the filter,
 * pinned ones first in pin order, the rest in list order.
 */
export function shown_projects(
  projects: readonly ProjectSummary[],
  { query, filter, pins, boardName }: { query: string; filter: FamilyFilter; pins: readonly string[]; boardName: (fqbn: string) => string },
): ProjectSummary[] {
  const needle = query.trim().toLowerCase();
  const matches = (project: ProjectSummary) =>
    needle === '' || [project.name, project.board, boardName(project.board)].some((text) => text.toLowerCase().includes(needle));
  const pinOrder = new Map(pins.map((pin, index) => [pin_key(pin), index]));
  const pinIndex = (project: ProjectSummary) => pinOrder.get(pin_key(project.path));
  const filtered = projects.filter(
    (project) =>
      matches(project) &&
      (filter === 'all' || (filter === 'pinned' ? pinIndex(project) !== undefined : board_family(project.board) === filter)),
  );
  const pinned = filtered.filter((project) => pinIndex(project) !== undefined).sort((a, b) => pinIndex(a)! - pinIndex(b)!);
  return [...pinned, ...filtered.filter((project) => pinIndex(project) === undefined)];
}

/** A list as it arrived, for the tab it was asked for. */
export interface ListedProjects {
  tab: string;
  projects: ProjectSummary[];
  failure: string | null;
}

export type ProjectListView = 'loading' | 'failed' | 'empty' | 'cards';

/**
 * What the list area shows: "loading" until the list of the shown tab has arrived (a list of another
 * tab does not count), so an empty list is only ever claimed for an answer that was empty.
 */
export function project_list_view(listed: ListedProjects | null, tab: string, shownCount: number): ProjectListView {
  if (listed === null || listed.tab !== tab) return 'loading';
  if (listed.failure !== null) return 'failed';
  return shownCount === 0 ? 'empty' : 'cards';
}
