/**
 * Loading the block packages of a board into the editor: the certified data-only packages of the
 * board's scope are registered once each, and the "Extensions" category and the enabled-package
 * inventory are made for the board. A newer preload makes an older one's results void.
 */
import { invoke } from '../../bridge/ipc';
import { files } from '../../bridge/shell';
import { check_toolbox_xml, parse_block_definitions, parse_generator_document, toolbox_category_content, toolbox_json_as_xml } from '../../core/block_packages/declarative_data';
import type { InventoryItem, LibraryRecord, RuntimeEntry } from '../../core/block_packages/runtime_entries';
import { claim_catalog, package_inventory, runtime_entries } from '../../core/block_packages/runtime_entries';
import type { ClaimCatalogEntry } from '../../core/boards/resources/claim_declarations';
import { packageRuntime } from '../../blocks/packages/package_runtime';

export interface PackagePreload {
  fqbn: string;
  boardPackageId: string;
  toolboxXml: string;
  inventory: InventoryItem[];
  /** The loader ids of the packages enabled for the board. */
  enabledIds: string[];
  /** The block entries of the registered packages, for the resource preflight. */
  claimCatalog: ClaimCatalogEntry[];
  /** Why the inventory cannot be trusted; null when it can. */
  inventoryError: string | null;
}

export const k_inventory_refreshing = '已启用积木包清单正在刷新';

/** Asks the editor to load the packages of its board again (after a library was installed or removed). */
export const k_packages_reload_event = 'zarn-block-packages-reload';

const registered = new Set<string>();
// The last complete preload, for what asks whether a package is loaded now.
let latest: PackagePreload | null = null;

/** The inventory of the editor's last complete preload of `fqbn`. */
export function loaded_inventory(fqbn: string): InventoryItem[] {
  return latest?.fqbn === fqbn ? latest.inventory : [];
}
const registering = new Map<string, Promise<void>>();
let generation = 0;

function runtime_key(entry: RuntimeEntry): string {
  return `path::${entry.path.replace(/\\/g, '/').replace(/\/+$/, '').toLowerCase()}::${entry.contentSha256}`;
}

function data_path(declared: string | null, folder: string, fallback: string): string {
  const path = declared ?? `${folder.replace(/\/+$/, '')}/${fallback}`;
  if (!/\.json$/i.test(path)) throw new Error(`Executable entrypoint is disabled: ${path}. Provide a JSON document.`);
  return path;
}

async function register(entry: RuntimeEntry): Promise<void> {
  const runtime = packageRuntime();
  const colour = runtime.colourOf(runtime_key(entry));
  const definitions = parse_block_definitions(await files.read_text(data_path(entry.blocksPath, entry.path, 'block.json')));
  runtime.registerBlocks(entry.id, definitions, colour);
  const rules = parse_generator_document(await files.read_text(data_path(entry.generatorPath, entry.path, 'zarn-generator.json')));
  runtime.registerGenerator(entry.id, rules);
}

async function toolbox_of(entry: RuntimeEntry): Promise<string> {
  const path = entry.toolboxPath ?? `${entry.path.replace(/\/+$/, '')}/toolbox.xml`;
  if (/\.json$/i.test(path)) return toolbox_category_content(toolbox_json_as_xml(await files.read_text(path)));
  if (!/\.xml$/i.test(path)) return '';
  return toolbox_category_content(check_toolbox_xml(await files.read_text(path)));
}

/**
 * Loads the packages of a board; resolves with null when a newer preload started meanwhile (the
 * packages are registered then all the same).
 */
export async function preloadBlockPackages(fqbn: string, boardPackageId: string): Promise<PackagePreload | null> {
  const mine = ++generation;
  const result: PackagePreload = { fqbn, boardPackageId, toolboxXml: '', inventory: [], enabledIds: [], claimCatalog: [], inventoryError: null };
  try {
    const records = await invoke<LibraryRecord[]>('get_all_libraries', { board: fqbn, boardPackageId: boardPackageId.trim() || null });
    const { entries, rejected } = runtime_entries(records);
    for (const id of rejected) console.warn(`[Workspace] Rejected untrusted block runtime for ${id}`);
    const seen = new Set<string>();
    const merged = entries.filter((entry) => !seen.has(runtime_key(entry)) && seen.add(runtime_key(entry)));
    result.enabledIds = merged.map((entry) => entry.id);
    // Registrations outlive any preload, so a newer one waits for those under way instead of stopping them.
    for (const entry of merged) {
      const key = runtime_key(entry);
      if (!registering.has(key)) {
        registering.set(
          key,
          register(entry).then(
            () => void registered.add(key),
            (error) => console.error(`[Workspace] Failed to register extension runtime: ${entry.id}`, error),
          ),
        );
      }
      await registering.get(key);
    }
    if (mine !== generation) return null;
    const toolboxes = await Promise.all(
      merged.map(async (entry) => {
        if (!registered.has(runtime_key(entry))) return '';
        try {
          return await toolbox_of(entry);
        } catch (error) {
          console.error(`[Workspace] Failed to load extension toolbox: ${entry.id}`, error);
          return '';
        }
      }),
    );
    if (mine !== generation) return null;
    result.toolboxXml = [...new Set(toolboxes.filter((xml) => xml !== ''))].join('');
    result.inventory = package_inventory(merged.filter((_, index) => toolboxes[index] !== ''));
    result.claimCatalog = claim_catalog(merged.filter((entry) => registered.has(runtime_key(entry))));
  } catch (error) {
    console.error('[Workspace] Failed to preload extensions', error);
    result.inventoryError = `无法验证已启用积木包清单：${error instanceof Error ? error.message : String(error)}`;
  }
  if (mine !== generation) return null;
  latest = result;
  return result;
}
