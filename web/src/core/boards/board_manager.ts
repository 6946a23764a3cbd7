// The board catalogue the UI works on: the built-in boards, the boards of every installed core that the
// built-in list does not hold, then the board packages the core reports as installed, each mapped to the
// one board-record shape. Package records and boards files come from disk, so every field is read
// defensively and bad parts are dropped, not trusted.
import { t } from '../../i18n/i18n';
import { error_text } from '../commands/error_text';
import { board_option_menus, type BoardOption } from './board_details';
import { system_boards, type BoardRecord, type CoreRequirement, type PinEntry, type PinRisk, type VersionRange } from './catalogue';
import { first_value, normalize_pin_value } from './pin_registry';
import { validate_resource_graph } from './resources/resource_graph';
import { board_platform, parse_board_text } from '../board_text/board_text';

/** Runs a core command: the shape of the bridge's `invoke`, passed in because core does not talk to the shell. */
export type Invoke = <T = unknown>(cmd: string, args?: Record<string, unknown>) => Promise<T>;

type Fields = Record<string, unknown>;

const k_list_command = 'get_custom_boards_v2';
const k_load_error = '[BoardManager] Error loading user boards from backend';
const k_core_boards_command = 'arduino_board_listall';
const k_core_boards_error = '[BoardManager] Error loading the boards of the installed cores';
const k_fqbn_part = /^[A-Za-z0-9_.-]+$/;

function is_fields(value: unknown): value is Fields {
  return typeof value === 'object' && value !== null && !Array.isArray(value);
}

function optional_text(value: unknown): string | undefined {
  return typeof value === 'string' && value.trim() !== '' ? value.trim() : undefined;
}

function optional_fields(value: unknown): Fields | undefined {
  return is_fields(value) ? value : undefined;
}

/** Trimmed texts without empty items or repeats; none at all is no list. */
function text_list(value: unknown): string[] | undefined {
  if (!Array.isArray(value)) return undefined;
  const texts = [...new Set(value.map(optional_text).filter((item): item is string => item !== undefined))];
  return texts.length > 0 ? texts : undefined;
}

/** The items a reader accepts; none at all is no list. */
function read_list<T>(value: unknown, read: (item: unknown) => T | undefined): T[] | undefined {
  if (!Array.isArray(value)) return undefined;
  const items = value.map(read).filter((item): item is T => item !== undefined);
  return items.length > 0 ? items : undefined;
}

function one_of<T extends string>(words: readonly T[], value: unknown): T | undefined {
  return words.find((word) => word === value);
}

/** The first reading that succeeds, trying every key of a source before the next source. */
function first<T>(sources: readonly Fields[], keys: readonly string[], read: (value: unknown) => T | undefined): T | undefined {
  for (const source of sources) {
    for (const key of keys) {
      const value = read(source[key]);
      if (value !== undefined) return value;
    }
  }
  return undefined;
}

function first_text(sources: readonly Fields[], keys: readonly string[]): string | undefined {
  return first(sources, keys, optional_text);
}

/** The same object without its absent members, so that absent fields are not stored at all. */
function compact<T extends object>(value: T): T {
  return Object.fromEntries(Object.entries(value).filter(([, member]) => member !== undefined)) as T;
}

const k_severities = ['blocker', 'warning', 'notice'] as const;
const k_evidence_kinds = ['datasheet', 'schematic', 'board-definition', 'publisher-test', 'other'] as const;
const k_sharing = ['exclusive', 'shared', 'board-defined'] as const;
const k_sides = ['left', 'right', 'top', 'bottom'] as const;

function risk_when(value: unknown): PinRisk['when'] {
  if (!is_fields(value)) return undefined;
  const options = Object.entries(optional_fields(value.options) ?? {}).flatMap(([key, values]) => {
    const list = text_list(Array.isArray(values) ? values : [values]);
    return key.trim() !== '' && list ? [[key.trim(), list] as const] : [];
  });
  const when = compact({ options: options.length > 0 ? Object.fromEntries(options) : undefined, features: text_list(value.features) });
  return Object.keys(when).length > 0 ? when : undefined;
}

function pin_risk(value: unknown): PinRisk | undefined {
  if (!is_fields(value)) return undefined;
  const [code, severity, title] = [optional_text(value.code), one_of(k_severities, value.severity), optional_text(value.title)];
  if (!code || !severity || !title) return undefined;
  return compact({ code, severity, title, detail: optional_text(value.detail), roles: text_list(value.roles), when: risk_when(value.when) });
}

function evidence_entry(value: unknown): NonNullable<PinEntry['evidence']>[number] | undefined {
  if (!is_fields(value)) return undefined;
  const [kind, reference] = [one_of(k_evidence_kinds, value.kind), optional_text(value.reference)];
  if (!kind || !reference) return undefined;
  return compact({ kind, reference, locator: optional_text(value.locator), sha256: optional_text(value.sha256) });
}

function connector(value: unknown): PinEntry['connector'] {
  if (!is_fields(value)) return undefined;
  const id = optional_text(value.id);
  if (!id) return undefined;
  const position = typeof value.position === 'number' && Number.isFinite(value.position) ? value.position : undefined;
  return compact({ id, side: one_of(k_sides, value.side), position });
}

function reserved_by(value: unknown): PinEntry['reserved_by'] {
  return Array.isArray(value) ? text_list(value) : optional_text(value);
}

/** A pin from a (label, value) pair or an object; without a label or a valid pin token there is none. */
function pin_entry(item: unknown): PinEntry | undefined {
  if (Array.isArray(item)) {
    const [label, value] = [optional_text(item[0]), normalize_pin_value(item[1])];
    return label && value !== null ? { label, value } : undefined;
  }
  if (!is_fields(item)) return undefined;
  const label = first_text([item], ['label', 'name', 'display_name', 'displayName']);
  const value = normalize_pin_value(first_value(item, ['value', 'pin', 'id']));
  if (!label || value === null) return undefined;
  return compact({
    label,
    value,
    aliases: text_list(item.aliases),
    capabilities: text_list(item.capabilities),
    risks: read_list(item.risks, pin_risk),
    reserved_by: reserved_by(item.reserved_by ?? item.reservedBy),
    sharing: one_of(k_sharing, item.sharing),
    connector: connector(item.connector),
    source: optional_text(item.source),
    evidence: read_list(item.evidence, evidence_entry),
  });
}

function version_range(value: unknown): VersionRange | undefined {
  if (!is_fields(value)) return undefined;
  const range = compact({ minimum: first_text([value], ['minimum', 'min']), maximum_exclusive: first_text([value], ['maximum_exclusive', 'maximumExclusive']) });
  return Object.keys(range).length > 0 ? range : undefined;
}

function known_incompatible(item: unknown): NonNullable<CoreRequirement['known_incompatible']>[number] | undefined {
  if (!is_fields(item)) return optional_text(item);
  const entry = compact({ version: optional_text(item.version), version_range: first([item], ['version_range', 'versionRange'], version_range), reason: optional_text(item.reason) });
  return entry.version || entry.version_range ? entry : undefined;
}

/** The core a board needs; without a package name there is no requirement. */
function core_requirement(value: unknown): CoreRequirement | undefined {
  if (!is_fields(value)) return undefined;
  const text = (...keys: string[]) => first_text([value], keys);
  const versions = (...keys: string[]) => first([value], keys, text_list);
  const core_package = text('package', 'id');
  if (!core_package) return undefined;
  return compact({
    package: core_package,
    version: text('version', 'recommended_version', 'recommendedVersion'),
    recommended_version: text('recommended_version', 'recommendedVersion'),
    min_version: text('min_version', 'minVersion', 'minimum_version'),
    max_tested_version: text('max_tested_version', 'maxTestedVersion'),
    compatible_versions: versions('compatible_versions', 'compatibleVersions'),
    known_incompatible_versions: versions('known_incompatible_versions', 'knownIncompatibleVersions'),
    version_range: first([value], ['version_range', 'versionRange'], version_range),
    tested_versions: versions('tested_versions', 'testedVersions'),
    known_incompatible: first([value], ['known_incompatible', 'knownIncompatible'], (list) => read_list(list, known_incompatible)),
    index_url: text('index_url', 'indexUrl'),
    platform_index_url: text('platform_index_url', 'platformIndexUrl'),
  });
}

function option_menus(value: unknown): BoardOption[] | undefined {
  const menus = board_option_menus(value);
  return menus.length > 0 ? menus : undefined;
}

/** The declared resource graph, validated; a package with an invalid graph is refused whole. */
function resource_graph(record: Fields, manifest: Fields, board: string): BoardRecord['resource_graph'] {
  const raw = record.resource_graph ?? manifest.resource_graph;
  if (raw === undefined || raw === null) return undefined;
  const checked = validate_resource_graph(raw);
  if (!checked.ok) throw new Error(`Board ${board} declares an invalid resource graph: ${checked.error}`);
  return checked.value;
}

/** Maps one package record of the core to a board record; throws when the package cannot be trusted. */
export function normalize_user_board(record: unknown): BoardRecord {
  if (!is_fields(record)) throw new Error('A board record is not an object');
  const manifest = optional_fields(record.manifest) ?? {};
  const both = [record, manifest];
  const fqbn = first_text([record], ['fqbn_base', 'fqbnBase', 'fqbn']) ?? first_text([manifest], ['fqbn_base', 'fqbnBase']) ?? '';
  const catalog_vendor = first_text(both, ['vendor']);
  const vendor = catalog_vendor ?? first_text(both, ['author']) ?? '';
  const dir_path = first_text(both, ['dir_path', 'dirPath', 'package_path', 'packagePath', 'path']);
  const assets_path = first_text(both, ['assets_path', 'assetsPath', 'asset_path', 'assetPath', 'path']) ?? dir_path;
  const id = first_text(both, ['id']) ?? '';
  const passport = first([record], ['passport', 'board_passport', 'boardPassport', 'verification_report'], optional_fields);
  return compact({
    id,
    name: first_text(both, ['name']) ?? t('build:boardManager.unnamedBoard'),
    icon: first_text(both, ['icon']) ?? '',
    group: '',
    description: first_text(both, ['description']) ?? '',
    fqbn,
    fqbn_base: fqbn,
    parts: parse_board_text(fqbn),
    version: first_text(both, ['version']) ?? '',
    vendor,
    author: first_text(both, ['author']) ?? vendor,
    catalog_vendor,
    vendor_logo_path: first_text(both, ['vendor_logo_path', 'vendorLogoPath']),
    dir_path,
    assets_path,
    path: assets_path ?? dir_path,
    pins: first(both, ['pins'], (pins) => read_list(pins, pin_entry)) ?? [],
    resource_graph: resource_graph(record, manifest, id || fqbn),
    arduino_core: first(both, ['arduino_core', 'arduinoCore'], core_requirement),
    isolate_toolbox: Boolean(record.isolate_toolbox || record.isolateToolbox || manifest.isolate_toolbox),
    config_options: first([record], ['config_options', 'configOptions'], option_menus) ?? option_menus(manifest.config_options),
    quality_report: first([record], ['quality_report', 'qualityReport'], optional_fields),
    core_status: first([record], ['core_status', 'coreStatus'], optional_fields),
    passport,
    zarn_lock: first([record], ['zarn_lock', 'zarnLock'], optional_fields) ?? first(passport ? [passport] : [], ['zarn_lock', 'lock'], optional_fields),
    usable: typeof record.usable === 'boolean' ? record.usable : undefined,
    availability_error: first_text(both, ['availability_error', 'availabilityError', 'unusable_reason']),
    is_custom: true,
    manifest: Object.keys(manifest).length > 0 ? manifest : undefined,
    extensions: {},
  });
}

/** The installed board packages; a package that cannot be read is left out, a failed listing gives none. */
export async function load_user_boards(invoke: Invoke): Promise<BoardRecord[]> {
  let items: unknown;
  try {
    items = await invoke(k_list_command);
  } catch (error) {
    console.error(k_load_error, error);
    return [];
  }
  if (!Array.isArray(items)) {
    console.error(k_load_error, 'the listing is not a list:', items);
    return [];
  }
  return items.flatMap((item) => {
    try {
      return [normalize_user_board(item)];
    } catch (error) {
      console.error(k_load_error, error);
      return [];
    }
  });
}

/** One board of an installed core's boards file, as a board of the catalogue's own: the core is its package. */
function core_board(entry: unknown): BoardRecord | undefined {
  if (!is_fields(entry) || entry.is_hidden === true) return undefined;
  const [fqbn, name] = [optional_text(entry.fqbn), optional_text(entry.name)];
  const board = parse_board_text(fqbn);
  if (!fqbn || !name || board === null || board.options.length > 0 || ![board.package, board.architecture, board.board].every((part) => k_fqbn_part.test(part))) return undefined;
  const platform = optional_fields(entry.platform) ?? {};
  const metadata = optional_fields(platform.metadata) ?? {};
  const core = optional_text(metadata.id) ?? board_platform(board);
  const platform_name = optional_text(optional_fields(platform.release)?.name) ?? core;
  const publisher = optional_text(metadata.maintainer) ?? platform_name;
  return { id: fqbn, name, icon: '', group: platform_name, description: platform_name, fqbn, fqbn_base: fqbn, parts: board, version: '', vendor: publisher, author: publisher, pins: [], arduino_core: { package: core }, extensions: {} };
}

/** The boards of the installed cores from the Arduino CLI's board listing (its JSON text); none when it cannot be read. */
export function installed_core_boards(listing: unknown): BoardRecord[] {
  let document: unknown;
  try {
    document = typeof listing === 'string' ? JSON.parse(listing) : undefined;
  } catch {
    document = undefined;
  }
  // Without any installed board the listing is an empty object.
  if (is_fields(document) && document.boards === undefined) return [];
  if (!is_fields(document) || !Array.isArray(document.boards)) {
    console.error(k_core_boards_error, 'the listing is not a board list:', listing);
    return [];
  }
  return document.boards.flatMap((entry) => core_board(entry) ?? []);
}

async function load_installed_core_boards(invoke: Invoke): Promise<BoardRecord[]> {
  try {
    return installed_core_boards(await invoke<unknown>(k_core_boards_command));
  } catch (error) {
    console.error(k_core_boards_error, error);
    return [];
  }
}

/** The built-in boards, the other boards of the installed cores, then the installed packages in the order the core lists them. */
export async function all_boards(invoke: Invoke): Promise<BoardRecord[]> {
  const [cores, packages] = await Promise.all([load_installed_core_boards(invoke), load_user_boards(invoke)]);
  const builtin = system_boards();
  const known = new Set(builtin.map((board) => board.id));
  return [...builtin, ...cores.filter((board) => !known.has(board.id)), ...packages];
}

/** Uninstalls a board package; resolves with the core's message, rejects with its error text. */
export async function delete_board(invoke: Invoke, boardId: string): Promise<string> {
  try {
    const result = await invoke<unknown>('uninstall_board', { boardId });
    return typeof result === 'string' ? result : '';
  } catch (error) {
    console.error('Failed to delete board:', error);
    throw new Error(error_text(error));
  }
}
