// Which installed block packages the editor may load for a board, and the inventory a save records.

import type { Translate } from '../../i18n/i18n';
import type { ClaimCatalogEntry } from '../boards/resources/claim_declarations';

export interface LibraryRecord {
  id: string;
  entry_key?: string;
  path?: string;
  version?: string;
  has_blocks?: boolean;
  has_toolbox?: boolean;
  has_generator?: boolean;
  manifest?: { id?: string | null; version?: string | null } | null;
  block_entrypoints?: { blocks?: string | null; generator?: string | null; toolbox?: string | null } | null;
  diagnostics?: { severity?: string }[];
  quality_report?: {
    status?: string;
    package_kind?: string;
    package_id?: string | null;
    validated_consumers?: string[];
  } | null;
  runtime_activation?: { state?: string; executablePresent?: boolean; contentSha256?: string | null } | null;
  block_manifest?: { schema_version?: number; defaultLocale?: string | null } | null;
  /** The package's block entries with their metadata (claims among it). */
  block_search_entries?: unknown[];
}

/** One package the loader registers. */
export interface RuntimeEntry {
  id: string;
  packageId: string;
  version: string;
  contentSha256: string;
  path: string;
  blocksPath: string | null;
  generatorPath: string | null;
  toolboxPath: string | null;
  blockEntries: unknown[];
  /** The default of the package's locale documents, and whether it predates them (no default needed). */
  defaultLocale: string | null;
  legacyLocale: boolean;
}

/** What a save writes into the project for one enabled package. */
export interface InventoryItem {
  packageId: string;
  version: string;
  contentSha256: string;
  packagePath: string;
}

const k_data_entrypoint = /\.(json|xml)$/i;

function is_data_only(record: LibraryRecord): boolean {
  const points = record.block_entrypoints ?? {};
  return (
    record.runtime_activation?.state === 'declarative-safe' &&
    record.runtime_activation.executablePresent !== true &&
    [points.blocks, points.generator, points.toolbox].every((point) => typeof point === 'string' && k_data_entrypoint.test(point))
  );
}

function is_certified(record: LibraryRecord): boolean {
  const report = record.quality_report;
  return (
    !!report &&
    (report.status === 'passed' || report.status === 'passed_with_warnings') &&
    report.package_kind === 'block-library' &&
    report.package_id === record.id &&
    (report.validated_consumers ?? []).includes('runtime-loader')
  );
}

/** The loader's id of a library package: "lib_" and its entry key with every other run of characters as "_". */
export function library_entry_id(record: LibraryRecord): string {
  const key = record.entry_key || record.path || record.id;
  return `lib_${key.replace(/[^A-Za-z0-9_-]+/g, '_')}`;
}

/** The records that may load (the rest by id, for the log), in the order given. */
export function runtime_entries(records: readonly LibraryRecord[]): { entries: RuntimeEntry[]; rejected: string[] } {
  const entries: RuntimeEntry[] = [];
  const rejected: string[] = [];
  for (const record of records) {
    if (!record.has_blocks && !record.has_toolbox) continue;
    const hash = record.runtime_activation?.contentSha256 ?? '';
    const packageId = record.manifest?.id || record.id;
    const version = record.version || record.manifest?.version || '';
    const trusted =
      record.has_blocks &&
      record.has_toolbox &&
      is_data_only(record) &&
      is_certified(record) &&
      !(record.diagnostics ?? []).some((diagnostic) => diagnostic.severity === 'error') &&
      !!record.path &&
      version !== '' &&
      /^[0-9a-f]{64}$/.test(hash);
    if (!trusted) {
      rejected.push(record.id);
      continue;
    }
    // The core answers the entry points as full paths; a relative one lies below the package folder.
    const join = (point: string | null | undefined) => (!point ? null : point.startsWith('/') ? point : `${record.path!.replace(/\/+$/, '')}/${point}`);
    const points = record.block_entrypoints ?? {};
    entries.push({
      id: library_entry_id(record),
      packageId,
      version,
      contentSha256: hash,
      path: record.path!,
      blocksPath: join(points.blocks),
      generatorPath: join(points.generator),
      toolboxPath: join(points.toolbox),
      blockEntries: Array.isArray(record.block_search_entries) ? record.block_search_entries : [],
      defaultLocale: record.block_manifest?.defaultLocale || null,
      legacyLocale: record.block_manifest?.schema_version !== 2,
    });
  }
  return { entries, rejected };
}

/** One item per package, sorted by id; two different items of one package are a conflict. */
export function package_inventory(entries: readonly RuntimeEntry[], t: Translate): InventoryItem[] {
  const items = new Map<string, InventoryItem>();
  for (const entry of entries) {
    const item = { packageId: entry.packageId, version: entry.version, contentSha256: entry.contentSha256, packagePath: entry.path };
    const earlier = items.get(item.packageId);
    if (earlier && (earlier.version !== item.version || earlier.contentSha256 !== item.contentSha256 || earlier.packagePath !== item.packagePath)) {
      throw new Error(
        t(
          'libraries:runtimeEntries.theEnabledBlockPackageHas', { packageId: item.packageId },
        ),
      );
    }
    items.set(item.packageId, item);
  }
  return [...items.values()].sort((a, b) => (a.packageId < b.packageId ? -1 : a.packageId > b.packageId ? 1 : 0));
}

/** The package blocks in use whose package is not enabled for the board, by type: builds refuse them. */
export function blocks_of_other_packages(types: Iterable<string>, owners: ReadonlyMap<string, string>, enabled: ReadonlySet<string>): { type: string; extension: string }[] {
  const foreign = new Map<string, string>();
  for (const type of types) {
    const owner = owners.get(type);
    if (owner !== undefined && !enabled.has(owner)) foreign.set(type, owner);
  }
  return [...foreign].sort(([a], [b]) => (a < b ? -1 : a > b ? 1 : 0)).map(([type, extension]) => ({ type, extension }));
}

/** The block entries of the loaded packages, one per type: what the resource preflight reads claims from. */
export function claim_catalog(entries: readonly RuntimeEntry[]): ClaimCatalogEntry[] {
  const catalog = new Map<string, ClaimCatalogEntry>();
  for (const entry of entries) {
    for (const block of entry.blockEntries) {
      const type = typeof block === 'object' && block !== null ? (block as { type?: unknown }).type : undefined;
      if (typeof type === 'string' && !catalog.has(type)) catalog.set(type, block as ClaimCatalogEntry);
    }
  }
  return [...catalog.values()];
}
