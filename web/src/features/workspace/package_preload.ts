/**
 * Loading the block packages of a board into the editor: the certified data-only packages of the
 * board's scope are registered once each, and the "Extensions" category and the enabled-package
 * inventory are made for the board. A newer preload makes an older one's results void.
 */
import { invoke } from '../../bridge/ipc';
import { t } from '../../i18n/i18n';
import { files } from '../../bridge/shell';
import { file_dialogs } from '../app/folder_browser';
import { provideImageFiles } from '../../blocks/packages/image_preview_field';
import { check_toolbox_xml, parse_block_definitions, parse_generator_document, toolbox_category_content } from '../../core/block_packages/declarative_data';
import type { BlockDefinition } from '../../core/block_packages/declarative_data';
import type { LocaleBundle, LocaleDocument } from '../../core/block_packages/package_locale';
import { apply_block_translations, build_locale_bundle, discover_locale_files, locale_document, parse_locale_document } from '../../core/block_packages/package_locale';
import {
  add_toolbox_shadows,
  parse_toolbox_json,
  recolour_xml,
  rewrite_legacy_xml,
  tag_toolbox_library,
  toolbox_block_colours,
  toolbox_block_types,
  toolbox_json_to_xml,
} from '../../core/block_packages/toolbox_xml';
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

export const inventory_refreshing = () => t('editor:packagePreload.theListOfEnabledBlock');

/** Asks the editor to load the packages of its board again (after a library was installed or removed). */
export const k_packages_reload_event = 'zarn-block-packages-reload';

// The image fields of package blocks pick and read images through the shell's dialog and files.
provideImageFiles({
  choose: async (extensions) => {
    const picked = await file_dialogs.open({ filters: [{ name: t('editor:packagePreload.images'), extensions }] });
    return (Array.isArray(picked) ? picked[0] : picked) ?? null;
  },
  size: async (path) => (await files.stat(path)).size,
  read: (path) => files.read(path),
});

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

// The package files of the current preload, read in parallel up front; a later preload reads afresh,
// so an upgrade in the same folder is never served its old text.
const prefetched = new Map<string, string>();

function read_text(path: string): Promise<string> {
  const text = prefetched.get(path);
  return text !== undefined ? Promise.resolve(text) : files.read_text(path);
}

async function prefetch(entries: readonly RuntimeEntry[]): Promise<void> {
  prefetched.clear();
  const defaults = ['block.json', 'blocks/blocks.json', 'toolbox.json', 'blocks/toolbox.xml', 'toolbox.xml', 'zarn-generator.json', 'blocks/zarn-generator.json'];
  const paths = new Set(entries.flatMap((entry) => [entry.blocksPath, entry.generatorPath, entry.toolboxPath, ...defaults.map((name) => folder_of(entry, name))].filter((path): path is string => !!path)));
  await Promise.all([...paths].map((path) => files.read_text(path).then((text) => void prefetched.set(path, text), () => undefined)));
}

function folder_of(entry: RuntimeEntry, name: string): string {
  return `${entry.path.replace(/\/+$/, '')}/${name}`;
}

/** What a registered entry needs to be registered again in another block language. */
interface Loaded {
  entry: RuntimeEntry;
  board: BoardIdentity;
  definitions: BlockDefinition[];
  bundle: LocaleBundle | null;
}

const loaded = new Map<string, Loaded>();
let blockLocale = 'zh-CN';
let localeRefresh = 0;

/** The package's locale documents; an invalid one is left out, an unusable set leaves the raw texts. */
async function locale_bundle(entry: RuntimeEntry): Promise<LocaleBundle | null> {
  const listed = await files.read_dir(entry.path).catch(() => []);
  const documents: LocaleDocument[] = [];
  for (const { tag, name } of discover_locale_files(listed.filter((item) => item.isFile).map((item) => item.name))) {
    try {
      documents.push(parse_locale_document(await read_text(folder_of(entry, name)), tag));
    } catch (error) {
      console.warn(`积木包语言文件 ${tag}.json 无效，已回退到可用展示文本。`, entry.id, error);
    }
  }
  try {
    return build_locale_bundle(documents, entry.defaultLocale, entry.legacyLocale);
  } catch (error) {
    console.warn(`[BlockPackageLocale] ${entry.id}: ${error instanceof Error ? error.message : String(error)}`);
    return null;
  }
}

function define(item: Loaded): void {
  const runtime = packageRuntime();
  const document = item.bundle ? locale_document(item.bundle, blockLocale) : null;
  runtime.registerBlocks(item.entry.id, apply_block_translations(item.definitions, document), runtime.colourOf(runtime_key(item.entry)), item.board);
}

async function register(entry: RuntimeEntry, board: BoardIdentity): Promise<void> {
  const runtime = packageRuntime();
  const blocks = entry.blocksPath ?? folder_of(entry, 'block.json');
  if (!/\.json$/i.test(blocks)) throw new Error(`Executable block entrypoint is disabled for ${entry.id}: ${blocks}. Provide a JSON block definition file.`);
  const item: Loaded = { entry, board, definitions: parse_block_definitions(await read_text(blocks)), bundle: await locale_bundle(entry) };
  define(item);
  loaded.set(runtime_key(entry), item);
  const generator = entry.generatorPath ?? folder_of(entry, 'zarn-generator.json');
  if (!/\.json$/i.test(generator)) throw new Error(`Executable generator entrypoint is disabled for ${entry.id}: ${generator}. Provide a zarn-generator JSON document.`);
  runtime.registerGenerator(entry.id, parse_generator_document(await read_text(generator)));
}

/** The first readable text of the paths; null when none is. */
async function first_text(paths: readonly string[], accept: (text: string) => boolean = () => true): Promise<string | null> {
  for (const path of paths) {
    const text = await read_text(path).catch(() => null);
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
    const json = declared ? await read_text(declared) : await first_text([folder_of(entry, 'toolbox.json')]);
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
  const content = tag_toolbox_library(
    check_toolbox_xml(toolbox_category_content(add_toolbox_shadows(rewrite_legacy_xml(recolour_xml(xml, colour)), runtime.shadowFields))),
    entry.packageId,
  );
  for (const type of toolbox_block_types(content)) runtime.takeToolboxType(type, entry.id);
  runtime.applyToolboxColours(toolbox_block_colours(content), colour);
  return content;
}

/**
 * Defines the blocks of every loaded package with a locale bundle again in the block language; a
 * newer refresh or preload ends it.
 */
export async function refreshBlockLocale(locale: string): Promise<void> {
  blockLocale = locale;
  const mine = ++localeRefresh;
  const started = generation;
  for (const item of [...loaded.values()]) {
    if (mine !== localeRefresh || started !== generation) return;
    if (!item.bundle) continue;
    try {
      define(item);
    } catch (error) {
      console.error(`[Workspace] Failed to refresh block locale for ${item.entry.id}`, error);
    }
    await Promise.resolve();
  }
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
    // No return here for a newer preload: an opening project waits on this one's registrations.
    await prefetch(merged);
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
    result.inventory = package_inventory(merged.filter((_, index) => toolboxes[index] !== ''), t);
    result.claimCatalog = claim_catalog(merged.filter((entry) => registered.has(runtime_key(entry))));
  } catch (error) {
    console.error('[Workspace] Failed to preload extensions', error);
    result.inventoryError = t('editor:packagePreload.theListOfEnabledBlock2') + (error instanceof Error ? error.message : String(error));
  }
  if (mine !== generation) return null;
  latest = result;
  return result;
}
