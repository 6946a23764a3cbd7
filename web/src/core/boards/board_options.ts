// Board options of a project: how the chosen options resolve against the option menus of the
// installed core (and of a board package), and the exact FQBN they make.
import type { BoardOption } from './board_details';
import { with_legacy_defaults } from './catalogue';
import { board_with_options, text_of_board, with_board_options, type BoardText } from '../board_text/board_text';

export type OptionMap = Record<string, string>;

export interface MenuSchema {
  defaults: OptionMap;
  values: Record<string, string[]>;
}

export interface ResolvedOptions {
  /** Every allowed option with its effective value. */
  display: OptionMap;
  /** The chosen options that differ from the defaults: what the FQBN names. */
  compile: OptionMap;
  /** Chosen options the menus do not allow; they block the build. */
  dropped: OptionMap;
}

const k_option_text = /^[A-Za-z0-9_.-]+$/;

/** An option value as text: text, number, boolean, or an object's value, id, key or name; else null. */
export function option_text(value: unknown): string | null {
  let text: unknown = value;
  if (value && typeof value === 'object') {
    const record = value as Record<string, unknown>;
    text = record.value ?? record.id ?? record.key ?? record.name;
  }
  if (typeof text === 'number' || typeof text === 'boolean') text = String(text);
  return typeof text === 'string' && k_option_text.test(text.trim()) ? text.trim() : null;
}

/** Valid key and value pairs only; invalid ones are dropped silently. */
export function normalize_options(options: Record<string, unknown> | null | undefined): OptionMap {
  const result: OptionMap = {};
  for (const [key, value] of Object.entries(options ?? {})) {
    const text = option_text(value);
    if (k_option_text.test(key.trim()) && text !== null) result[key.trim()] = text;
  }
  return result;
}

/** The options a board names (none for no board). */
export function fqbn_options(board: BoardText | null): OptionMap {
  const options = board?.options ?? [];
  return normalize_options(Object.fromEntries(options.map(({ key, value }) => [key, value])));
}

/**
 * The board the compiler gets: its base with the options sorted by key, or without options completed
 * with the legacy defaults; null for no board or options no board text can hold (a key repeated in
 * another case).
 */
export function full_board(board: BoardText | null, options: OptionMap): BoardText | null {
  if (board === null) return null;
  const keys = Object.keys(options).sort();
  if (keys.length === 0) return with_legacy_defaults(with_board_options(board, []));
  return board_with_options(board, keys.map((key) => ({ key, value: options[key] })));
}

/** The text of the board the compiler gets (empty for none). */
export function full_fqbn(board: BoardText | null, options: OptionMap): string {
  return text_of_board(full_board(board, options));
}

/** The schema of the core's menus, constrained by a board package's own menus when it has any. */
export function menu_schema(core: readonly BoardOption[], package_menus: readonly BoardOption[] = []): MenuSchema {
  const schema: MenuSchema = { defaults: {}, values: {} };
  for (const menu of core) {
    schema.values[menu.option] = menu.values.map((value) => value.value);
    const selected = menu.values.find((value) => value.selected) ?? menu.values[0];
    if (selected) schema.defaults[menu.option] = selected.value;
  }
  const seen = new Set<string>();
  for (const menu of package_menus) {
    const key = (menu.option ?? '').trim();
    if (!k_option_text.test(key) || seen.has(key)) throw new Error(`Invalid or duplicate board-package menu: ${key || '(empty)'}`);
    seen.add(key);
    const offered = schema.values[key];
    if (!offered) throw new Error(`Board package declares menu ${key}, but the selected Core target does not provide it`);
    if (menu.values.length === 0) throw new Error(`Board package menu ${key} has no allowed values`);
    const values = menu.values.map((value) => value.value);
    if (values.some((value) => !k_option_text.test(value)) || new Set(values).size !== values.length) {
      throw new Error(`Board package menu ${key} contains an invalid or duplicate value`);
    }
    const unsupported = values.find((value) => !offered.includes(value));
    if (unsupported !== undefined) throw new Error(`Board package menu ${key} declares unsupported Core value ${unsupported}`);
    const selected = menu.values.filter((value) => value.selected);
    if (selected.length > 1) throw new Error(`Board package menu ${key} selects more than one default`);
    const core_default = schema.defaults[key];
    if (selected.length === 0 && !values.includes(core_default)) {
      throw new Error(`Board package menu ${key} excludes the Core default without declaring a replacement`);
    }
    schema.values[key] = values;
    schema.defaults[key] = selected[0]?.value ?? core_default;
  }
  return schema;
}

/**
 * The core's menus as a board package narrows them: its values, its labels before the core's. An
 * inconsistent package menu throws, as the schema does.
 */
export function constrained_menus(core: readonly BoardOption[], package_menus: readonly BoardOption[]): BoardOption[] {
  menu_schema(core, package_menus);
  return core.map((menu) => {
    const own = package_menus.find((candidate) => candidate.option === menu.option);
    if (!own) return menu;
    const values = own.values.map((value) => ({
      ...value,
      label: value.label || menu.values.find((core_value) => core_value.value === value.value)?.label || value.value,
    }));
    return { ...menu, values };
  });
}

const allowed = (schema: MenuSchema, key: string, value: string) => schema.values[key]?.includes(value) === true;

export function resolve_options(schema: MenuSchema, project: OptionMap): ResolvedOptions {
  const display: OptionMap = {};
  for (const [key, value] of Object.entries(schema.defaults)) if (allowed(schema, key, value)) display[key] = value;
  const compile: OptionMap = {};
  const dropped: OptionMap = {};
  for (const [key, value] of Object.entries(project)) {
    if (!allowed(schema, key, value)) {
      dropped[key] = value;
      continue;
    }
    display[key] = value;
    if (schema.defaults[key] !== value) compile[key] = value;
  }
  return { display, compile, dropped };
}

/** The project options after choosing a value; the default value removes the key. Invalid pairs change nothing. */
export function set_board_option(schema: MenuSchema, project: OptionMap, key: string, value: unknown): OptionMap {
  const text = option_text(value);
  if (!k_option_text.test(key) || text === null) return project;
  const next = { ...project };
  if (schema.defaults[key] === text) delete next[key];
  else next[key] = text;
  return next;
}
