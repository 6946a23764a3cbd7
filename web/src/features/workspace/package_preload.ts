/**
 * Loading the block packages of a board into the editor: the certified data-only packages of the
 * board's scope are registered once each, and the "Extensions" category and the enabled-package
 * inventory are made for the board. A newer preload makes an older one's results void.
 */
import { invoke } from '../../bridge/ipc';
import { files } from '../../bridge/shell';
import { check_toolbox_xml, parse_block_definitions, parse_generator_document, toolbox_category_content } from '../../core/block_packages/declarative_data';
import { add_toolbox_shadows, parse_toolbox_json, recolour_xml, rewrite_legacy_xml, toolbox_block_types, toolbox_json_to_xml } from '../../core/block_packages/toolbox_xml';
import type { InventoryItem, LibraryRecord, RuntimeEntry } from '../../core/block_packages/runtime_entries';
import { claim_catalog, package_inventory, runtime_entries } from '../../core/block_packages/runtime_entries';
import type { ClaimCatalogEntry } from '../../core/boards/resources/claim_declarations';
import { k_loader_tag, packageRuntime, type BoardIdentity } from '../../blocks/packages/package_runtime';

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

const registered = new Set<string>();
const registering = new Map<string, Promise<void>>();
let generation = 0;

function runtime_key(entry: RuntimeEntry): string {
  return `path::${entry.path.replace(/\\/g, '/').replace(/\/+$/, '').toLowerCase()}::${entry.contentSha256}`;
}

function folder_of(entry: RuntimeEntry, name: string): string {
  return `${entry.path.replace(/\/+$/, '')}/${name}`;
}

async function register(entry: RuntimeEntry, board: BoardIdentity): Promise<void> {
  const runtime = packageRuntime();
  const colour = runtime.colourOf(runtime_key(entry));
  const blocks = entry.blocksPath ?? folder_of(entry, 'block.json');
  if (!/\.json$/i.test(blocks)) throw new Error(`Executable block entrypoint is disabled for ${entry.id}: ${blocks}. Provide a JSON block definition file.`);
  runtime.registerBlocks(entry.id, parse_block_definitions(await files.read_text(blocks)), colour, board);
  const generator = entry.generatorPath ?? folder_of(entry, 'zarn-generator.json');
  if (!/\.json$/i.test(generator)) throw new Error(`Executable generator entrypoint is disabled for ${entry.id}: ${generator}. Provide a zarn-generator JSON document.`);
  runtime.registerGenerator(entry.id, parse_generator_document(await files.read_text(generator)));
}

/** The first readable text of the paths; null when none is. */
async function first_text(paths: readonly string[], accept: (text: string) => boolean = () => true): Promise<string | null> {
  for (const path of paths) {
    const text = await files.read_text(path).catch(() => null);
    if (text !== null && accept(text)) return text;
  }
  return null;
}

/** The entry's toolbox as category XML: a JSON toolbox converted, an XML one checked; both recoloured and brought up to date. */
async function toolbox_of(entry: RuntimeEntry): Promise<string> {
  const runtime = packageRuntime();
  const colour = runtime.colourOf(runtime_key(entry));
  const declared = entry.toolboxPath;
  if (declared && !/\.(json|xml)$/i.test(declared)) {
    console.warn(`[Extensions ${k_loader_tag}] Refused the toolbox entrypoint of ${entry.id}: ${declared}`);
    return '';
  }
  let xml: string | null = null;
  if (!declared || /\.json$/i.test(declared)) {
    const json = declared ? await files.read_text(declared) : await first_text([folder_of(entry, 'toolbox.json')]);
    if (json !== null) xml = toolbox_json_to_xml(parse_toolbox_json(json), { colour, shadowFields: runtime.shadowFields, variableFields: runtime.variableFields });
  }
  if (xml === null) {
    const listed = await files.read_dir(entry.path).catch(() => []);
    const others = listed.filter((item) => item.isFile && /\.xml$/i.test(item.name)).map((item) => folder_of(entry, item.name)).sort();
    const candidates = [...(declared ? [declared] : []), folder_of(entry, 'toolbox.xml'), folder_of(entry, 'blocks/toolbox.xml'), ...others];
    const text = await first_text(candidates, (candidate) => /<(xml|category)\b/i.test(candidate));
    if (text === null) return '';
    xml = check_toolbox_xml(text);
  }
  const content = check_toolbox_xml(toolbox_category_content(add_toolbox_shadows(rewrite_legacy_xml(recolour_xml(xml, colour)), runtime.shadowFields)));
  for (const type of toolbox_block_types(content)) runtime.takeToolboxType(type, entry.id);
  return content;
}

/**
 * Loads the packages of a board; resolves with null when a newer preload started meanwhile (the
 * packages are registered then all the same).
 */
export async function preloadBlockPackages(fqbn: string, boardPackageId: string, isCustom = false): Promise<PackagePreload | null> {
  const mine = ++generation;
  if (mine === 1) console.info(`[Extensions] Loader runtime ${k_loader_tag}`);
  const board: BoardIdentity = { fqbn, packageId: boardPackageId, isCustom };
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
          register(entry, board).then(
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
  return mine === generation ? result : null;
}
