// The block libraries of the library manager: the board's installed ones and a registry's entries, read
// defensively (they come from disk and from code-hosting services), their brand and vendor categories,
// the board filter of registry entries, pictures and the meta line.

import { block_package_passport, is_block_package, runtime_activation, type BlockPassport } from './block_passport';

type Fields = Record<string, unknown>;

function is_fields(value: unknown): value is Fields {
  return typeof value === 'object' && value !== null && !Array.isArray(value);
}

function text(value: unknown): string {
  return typeof value === 'string' ? value.trim() : '';
}

function number_or_null(value: unknown): number | null {
  return typeof value === 'number' && Number.isFinite(value) ? value : null;
}

/** The vendor fields, read at the top level first and then in the manifest. */
export interface VendorFields {
  vendor: string;
  vendor_category: string;
  vendor_category_en: string;
  vendor_category_order: number | null;
  vendor_logo_path: string;
  vendor_logo_url: string;
  icon_path: string;
  icon_url: string;
  icon: string;
}

export interface BoardLibrary extends VendorFields {
  id: string;
  name: string;
  folder_name: string;
  version: string;
  path: string;
  location: string;
  scope_detail: string;
  user_installed: boolean;
  architectures: string[];
  quality_report: unknown;
  runtime_state: string;
  runtime_reason: string;
  /** The package carries executable block code, or is declarative. */
  runtime_label: 'executable' | 'declarative' | null;
  /** The evidence passport of a block package; null for other libraries. */
  passport: BlockPassport | null;
}

export interface RegistryEntry extends VendorFields {
  id: string;
  name: string;
  version: string;
  author: string;
  url: string;
  sentence: string;
  description: string;
  compatibility: string[];
}

function vendor_fields(entry: Fields): VendorFields {
  const manifest = is_fields(entry.manifest) ? entry.manifest : {};
  const field = (key: string) => text(entry[key]) || text(manifest[key]);
  return {
    vendor: field('vendor'),
    vendor_category: field('vendor_category'),
    vendor_category_en: field('vendor_category_en'),
    vendor_category_order: number_or_null(entry.vendor_category_order) ?? number_or_null(manifest.vendor_category_order),
    vendor_logo_path: text(entry.vendor_logo_path) || text(manifest.vendor_logo_path),
    vendor_logo_url: text(entry.vendor_logo_url) || text(manifest.vendor_logo_url) || text(manifest.vendor_logo),
    icon_path: text(entry.icon_path),
    icon_url: text(entry.icon_url),
    icon: text(entry.icon) || text(manifest.icon),
  };
}

/** A list or a text separated by ";" or ",", as lower-case words without blanks. */
function words(value: unknown): string[] {
  const items = Array.isArray(value) ? value : typeof value === 'string' ? value.split(/[;,]/) : [];
  return items.map((item) => text(item).toLowerCase()).filter((item) => item !== '');
}

function runtime_of(entry: Fields): { state: string; reason: string; label: BoardLibrary['runtime_label'] } {
  const activation = runtime_activation(entry);
  return {
    state: activation.state,
    reason: activation.reason,
    label: activation.executablePresent ? 'executable' : is_fields(entry.block_manifest) ? 'declarative' : null,
  };
}

export function read_board_libraries(list: unknown): BoardLibrary[] {
  if (!Array.isArray(list)) return [];
  return list.filter(is_fields).map((entry) => {
    const manifest = is_fields(entry.manifest) ? entry.manifest : {};
    const runtime = runtime_of(entry);
    return {
      ...vendor_fields(entry),
      id: text(entry.id),
      name: text(entry.name) || text(entry.id),
      folder_name: text(entry.folder_name),
      version: text(entry.version),
      path: text(entry.path),
      location: text(entry.location),
      scope_detail: text(entry.scope_detail),
      user_installed: entry.user_installed === true,
      architectures: words(manifest.architectures),
      quality_report: entry.quality_report ?? null,
      runtime_state: runtime.state,
      runtime_reason: runtime.reason,
      runtime_label: runtime.label,
      passport: is_block_package(entry) ? block_package_passport(entry) : null,
    };
  });
}

/** The `libraries` of a registry document (the text `fetch_custom_registry` answers). */
export function read_registry_entries(document: string): RegistryEntry[] {
  const parsed: unknown = JSON.parse(document);
  const libraries = is_fields(parsed) ? parsed.libraries : undefined;
  if (!Array.isArray(libraries)) return [];
  return libraries.filter(is_fields).map((entry) => ({
    ...vendor_fields(entry),
    id: text(entry.id),
    name: text(entry.name) || text(entry.id),
    version: text(entry.version),
    author: text(entry.author),
    url: text(entry.url),
    sentence: text(entry.sentence),
    description: text(entry.description),
    compatibility: ['architectures', 'architecture', 'platforms', 'platform'].flatMap((key) => words(entry[key])),
  }));
}

// Categories --------------------------------------------------------------------------------------

export interface Category {
  id: string;
  /** The vendor as written, or empty for "all" and "general". */
  label: string;
  count: number;
  logo: string;
}

export function category_of(library: VendorFields): string {
  const vendor = library.vendor.trim().toLowerCase();
  return vendor === '' ? 'general' : `vendor:${vendor}`;
}

/** "all", "general" when non-empty, then the vendors sorted by id with the first logo found. */
export function brand_categories(libraries: VendorFields[]): Category[] {
  const vendors = new Map<string, Category>();
  let general = 0;
  for (const library of libraries) {
    const id = category_of(library);
    if (id === 'general') {
      general++;
      continue;
    }
    const found = vendors.get(id) ?? { id, label: library.vendor, count: 0, logo: '' };
    found.count++;
    found.logo ||= library.vendor_logo_path || library.vendor_logo_url;
    vendors.set(id, found);
  }
  return [
    { id: 'all', label: '', count: libraries.length, logo: '' },
    ...(general > 0 ? [{ id: 'general', label: '', count: general, logo: '' }] : []),
    ...[...vendors.values()].sort((a, b) => (a.id < b.id ? -1 : a.id > b.id ? 1 : 0)),
  ];
}

/** The chosen category while it still exists, else "all". */
export function existing_category(categories: { id: string }[], chosen: string): string {
  return categories.some((category) => category.id === chosen) ? chosen : 'all';
}

export interface Subcategory {
  id: string;
  name: string;
  name_en: string;
}

export function subcategory_of(library: VendorFields): string {
  const name = library.vendor_category.trim().toLowerCase();
  return name === '' ? 'uncategorized' : `cat:${name}`;
}

/**
 * The subcategories of one vendor's libraries: "all", those named by `vendor_category` ordered by their
 * smallest order (missing last) and id, then "uncategorized"; only "all" when none is named.
 */
export function subcategories(libraries: VendorFields[]): Subcategory[] {
  const named = new Map<string, Subcategory & { order: number }>();
  let uncategorized = false;
  for (const library of libraries) {
    const id = subcategory_of(library);
    if (id === 'uncategorized') {
      uncategorized = true;
      continue;
    }
    const order = library.vendor_category_order ?? Number.POSITIVE_INFINITY;
    const found = named.get(id);
    if (!found) named.set(id, { id, name: library.vendor_category, name_en: library.vendor_category_en, order });
    else {
      found.order = Math.min(found.order, order);
      found.name_en ||= library.vendor_category_en;
    }
  }
  if (named.size === 0) return [{ id: 'all', name: '', name_en: '' }];
  const ordered = [...named.values()].sort((a, b) => a.order - b.order || (a.id < b.id ? -1 : a.id > b.id ? 1 : 0));
  return [
    { id: 'all', name: '', name_en: '' },
    ...ordered.map(({ id, name, name_en }) => ({ id, name, name_en })),
    ...(uncategorized ? [{ id: 'uncategorized', name: '', name_en: '' }] : []),
  ];
}

/** The libraries of a category and, inside a vendor, of a subcategory. */
export function in_category<T extends VendorFields>(libraries: T[], category: string, subcategory: string): T[] {
  return libraries.filter(
    (library) =>
      (category === 'all' || category_of(library) === category) &&
      (category === 'all' || category === 'general' || subcategory === 'all' || subcategory_of(library) === subcategory),
  );
}

// Pictures ----------------------------------------------------------------------------------------

export type Picture = { kind: 'local' | 'remote'; url: string } | null;

/** The page's address of an absolute local file, served by the core under "/local-file/" (it only
 * serves pictures below the installed packages and libraries); none for any other path. */
export function local_file_url(path: string): string | null {
  if (!path.startsWith('/') || /[\0\\]/.test(path)) return null;
  const segments = path.slice(1).split('/');
  if (segments.some((segment) => segment === '' || segment === '.' || segment === '..')) return null;
  return '/local-file/' + segments.map(encodeURIComponent).join('/');
}

/** A local picture file or a remote picture on https; nothing for any other address. */
export function picture_of(location: string): Picture {
  if (/^https:\/\//i.test(location)) return { kind: 'remote', url: location };
  const url = local_file_url(location);
  return url ? { kind: 'local', url } : null;
}

/** The local icon, else the local vendor logo, else a remote icon or vendor logo on https only. */
export function library_picture(library: VendorFields): Picture {
  const local = [library.icon_path, library.vendor_logo_path].map(local_file_url).find((url) => url !== null);
  if (local) return { kind: 'local', url: local };
  const remote = [library.icon_url, library.icon, library.vendor_logo_url].find((address) => /^https:\/\//i.test(address));
  return remote ? { kind: 'remote', url: remote } : null;
}

// Registry entries for the board -------------------------------------------------------------------

export interface BoardIdentity {
  fqbn: string;
  record_id?: string;
  record_fqbn?: string;
  core_package?: string;
}

/** Each identity text lower-cased, and also split on ":", "_", "/", "." and "-". */
export function board_tokens(board: BoardIdentity): Set<string> {
  const tokens = new Set<string>();
  for (const value of [board.fqbn, board.record_id, board.record_fqbn, board.core_package]) {
    const lowered = (value ?? '').trim().toLowerCase();
    if (lowered === '') continue;
    tokens.add(lowered);
    for (const part of lowered.split(/[:_/.-]/)) if (part !== '') tokens.add(part);
  }
  return tokens;
}

/** An entry with no compatibility list, or "*", "all", "any", or a word that meets a board token. */
export function fits_board(entry: RegistryEntry, tokens: Set<string>): boolean {
  if (entry.compatibility.length === 0) return true;
  return entry.compatibility.some(
    (word) => word === '*' || word === 'all' || word === 'any' || [...tokens].some((token) => token === word || token.includes(word) || word.includes(token)),
  );
}

export function matches_search(entry: RegistryEntry, query: string): boolean {
  const wanted = query.trim().toLowerCase();
  if (wanted === '') return true;
  return [entry.name, entry.author, entry.vendor, entry.vendor_category, entry.vendor_category_en, entry.sentence, entry.description].some((field) =>
    field.toLowerCase().includes(wanted),
  );
}

/** The entries to show: at most 100, or 300 while searching. */
export function shown_entries(entries: RegistryEntry[], query: string): RegistryEntry[] {
  return entries.filter((entry) => matches_search(entry, query)).slice(0, query.trim() === '' ? 100 : 300);
}

/** Lower-cased, and reduced to letters and digits: the two forms names are matched by. */
export function name_forms(name: string): string[] {
  const lowered = name.trim().toLowerCase();
  const reduced = lowered.replace(/[^\p{L}\p{N}]/gu, '');
  return [lowered, reduced].filter((form) => form !== '');
}

/** The installed library an entry names by id or name, if any. */
export function installed_copy(entry: RegistryEntry, installed: BoardLibrary[]): BoardLibrary | undefined {
  const wanted = new Set([...name_forms(entry.id), ...name_forms(entry.name)]);
  return installed.find((library) => [...name_forms(library.id), ...name_forms(library.name)].some((form) => wanted.has(form)));
}

/** "install", "installed" or "reinstall" (a user copy the quality gate blocked). */
export function entry_install_state(entry: RegistryEntry, installed: BoardLibrary[]): 'install' | 'installed' | 'reinstall' {
  const copy = installed_copy(entry, installed);
  if (!copy) return 'install';
  return copy.user_installed && copy.runtime_state === 'quality-blocked' ? 'reinstall' : 'installed';
}

// The meta line ------------------------------------------------------------------------------------

function letters_and_digits(value: string): string {
  return value.toLowerCase().replace(/[^a-z0-9]/g, '');
}

/** "v1.0 · user/arduino_avr_uno · folder · avr": version, location, a differing folder, architectures. */
export function meta_line(library: BoardLibrary, unknown_version: string): string {
  const parts = [`v${library.version || unknown_version}`];
  if (library.location) parts.push(library.scope_detail ? `${library.location}/${library.scope_detail}` : library.location);
  const folder = letters_and_digits(library.folder_name);
  if (folder && folder !== letters_and_digits(library.name) && folder !== letters_and_digits(library.id)) parts.push(library.folder_name);
  if (library.architectures.length > 0 && !(library.architectures.length === 1 && library.architectures[0] === '*')) parts.push(library.architectures.join(', '));
  return parts.join(' · ');
}

// A category choice over a list --------------------------------------------------------------------

export interface CategoryChoice {
  category: string;
  subcategory: string;
}

export interface CategoryView<T> {
  categories: Category[];
  /** The vendor's subcategories; empty outside a vendor. */
  subcategories: Subcategory[];
  /** The choice corrected to what still exists. */
  choice: CategoryChoice;
  shown: T[];
}

export function category_view<T extends VendorFields>(libraries: T[], choice: CategoryChoice): CategoryView<T> {
  const categories = brand_categories(libraries);
  const category = existing_category(categories, choice.category);
  const subs = category.startsWith('vendor:') ? subcategories(in_category(libraries, category, 'all')) : [];
  const subcategory = existing_category(subs, choice.subcategory);
  return { categories, subcategories: subs, choice: { category, subcategory }, shown: in_category(libraries, category, subcategory) };
}
