// Whether a board's core is in place for a build: the board button says "ready" only then, and offers
// the bundled package when it holds the missing core.
import { board_platform, type BoardText } from '../board_text/board_text';

/** The bundled package index the core ships beside the program, and the cores it offers. */
export interface BundledPackageIndex {
  indexUrl: string;
  cores: string[];
  /** The versions the bundle holds of each core. */
  versions: Record<string, string[]>;
}

export type CoreReadiness = 'unknown' | 'installed' | 'installable' | 'missing';

/** The answer of "get_bundled_package_index": null when none ships or it does not read. */
export function read_bundled_index(raw: unknown): BundledPackageIndex | null {
  if (typeof raw !== 'object' || raw === null) return null;
  const { indexUrl, cores, versions } = raw as Record<string, unknown>;
  if (typeof indexUrl !== 'string' || !Array.isArray(cores)) return null;
  const held = typeof versions === 'object' && versions !== null ? (versions as Record<string, unknown>) : {};
  const texts = (list: unknown) => (Array.isArray(list) ? list.filter((item): item is string => typeof item === 'string') : []);
  const listed = cores.filter((core): core is string => typeof core === 'string');
  return { indexUrl, cores: listed, versions: Object.fromEntries(listed.map((core) => [core, texts(held[core])])) };
}

/** `installed` is null until the installed cores were read once. */
export function core_readiness(board: BoardText | null, installed: readonly string[] | null, bundled: BundledPackageIndex | null): CoreReadiness {
  if (installed === null) return 'unknown';
  if (board === null) return 'missing';
  const core = board_platform(board);
  if (installed.includes(core)) return 'installed';
  return bundled?.cores.includes(core) ? 'installable' : 'missing';
}
