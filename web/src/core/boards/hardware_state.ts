// The board half of the window's hardware context: the active board and package, the project's
// options and how they resolve against the board's menus. Every change is a pure step, so stale
// answers can be told apart by the generation and the screens all read one state.
import { fqbn_options, normalize_options, resolve_options, set_board_option, type MenuSchema, type OptionMap } from './board_options';
import { k_initial_board, k_initial_board_parts } from './catalogue';
import { board_base, with_board_options, type BoardText } from '../board_text/board_text';

export type BoardOptionsStatus = 'loading' | 'resolved' | 'unverified' | 'core-default';

export interface BoardState {
  /** The picked board without its options, decoded where the pick entered. */
  board: BoardText | null;
  /** Its text, the key the board lists and the requests name it by ('' for no board). */
  activeBoard: string;
  activeBoardPackageId: string;
  /** The project's chosen options, as stored in the project. */
  boardOptions: OptionMap;
  /** What the compiler gets: the chosen options that differ from the defaults. */
  resolvedBoardOptions: OptionMap;
  /** Every option with its effective value. */
  displayBoardOptions: OptionMap;
  boardOptionsStatus: BoardOptionsStatus;
  droppedBoardOptions: OptionMap;
  /** The schema the options were resolved with; null unless resolved. */
  schema: MenuSchema | null;
  /** Bumped by every board switch: a schema answer for an older one is dropped. */
  generation: number;
  /** Bumped when only the package changed, so the schema is looked up again. */
  refresh: number;
}

export function initial_board_state(): BoardState {
  return {
    board: k_initial_board_parts,
    activeBoard: k_initial_board,
    activeBoardPackageId: k_initial_board,
    boardOptions: {},
    resolvedBoardOptions: {},
    displayBoardOptions: {},
    boardOptionsStatus: 'loading',
    droppedBoardOptions: {},
    schema: null,
    generation: 0,
    refresh: 0,
  };
}

/** The options resolved against a schema: status "resolved". */
export function with_schema(state: BoardState, schema: MenuSchema): BoardState {
  const resolved = resolve_options(schema, state.boardOptions);
  return {
    ...state,
    schema,
    boardOptionsStatus: 'resolved',
    resolvedBoardOptions: resolved.compile,
    displayBoardOptions: resolved.display,
    droppedBoardOptions: resolved.dropped,
  };
}

/** Options that cannot be verified: none are passed on and every chosen one blocks the build. */
export function without_schema(state: BoardState, status: 'unverified' | 'core-default'): BoardState {
  return {
    ...state,
    schema: null,
    boardOptionsStatus: status,
    resolvedBoardOptions: {},
    displayBoardOptions: {},
    droppedBoardOptions: { ...state.boardOptions },
  };
}

export function schema_loading(state: BoardState): BoardState {
  return { ...state, schema: null, boardOptionsStatus: 'loading', resolvedBoardOptions: {}, displayBoardOptions: {}, droppedBoardOptions: {} };
}

/** The menus could not be read: explicit options never fall back to the defaults silently. */
export function schema_failed(state: BoardState, custom_board: boolean): BoardState {
  const has_options = Object.keys(state.boardOptions).length > 0;
  return without_schema(state, custom_board || has_options ? 'unverified' : 'core-default');
}

/**
 * Switches board and/or package and adopts the options written in the FQBN; the same state back
 * when nothing changes. `cached` gives the schema already known for a board and package.
 */
export function activate_board(
  state: BoardState,
  picked: BoardText | null,
  package_id: string | undefined,
  cached: (board: BoardText | null, package_id: string) => MenuSchema | undefined,
): BoardState {
  const base = picked === null ? null : with_board_options(picked, []);
  const board = base === null ? '' : board_base(base);
  const options = fqbn_options(picked);
  const board_changed = board !== state.activeBoard;
  const next_package = package_id || (board_changed ? board : state.activeBoardPackageId || board);
  const package_changed = next_package !== state.activeBoardPackageId;
  if (!board_changed && !package_changed && Object.keys(options).length === 0) return state;
  const switched: BoardState = {
    ...state,
    board: board_changed ? base : state.board,
    activeBoard: board,
    activeBoardPackageId: next_package,
    boardOptions: options,
    generation: state.generation + 1,
    refresh: !board_changed && package_changed ? state.refresh + 1 : state.refresh,
  };
  const schema = cached(base, next_package);
  return schema ? with_schema(switched, schema) : schema_loading(switched);
}

/** Re-resolves after the project's options changed, the way the current status allows. */
function with_options(state: BoardState, options: OptionMap): BoardState {
  const next = { ...state, boardOptions: options };
  switch (state.boardOptionsStatus) {
    case 'resolved':
      return with_schema(next, state.schema!);
    case 'loading':
      return schema_loading(next);
    default:
      return without_schema(next, Object.keys(options).length > 0 ? 'unverified' : 'core-default');
  }
}

/** One option chosen; a value equal to the default removes the key. Invalid pairs change nothing. */
export function choose_board_option(state: BoardState, key: string, value: unknown): BoardState {
  const defaults: MenuSchema = state.schema ?? { defaults: {}, values: {} };
  const options = set_board_option(defaults, state.boardOptions, key, value);
  return options === state.boardOptions ? state : with_options(state, options);
}

/** The project's options replaced as a whole (invalid pairs dropped). */
export function replace_board_options(state: BoardState, options: Record<string, unknown>): BoardState {
  return with_options(state, normalize_options(options));
}

/** The options the build run sees: loading, unverified, or ready to pass on. */
export function build_options_state(status: BoardOptionsStatus): 'loading' | 'unverified' | 'ready' {
  return status === 'loading' || status === 'unverified' ? status : 'ready';
}

export interface InstalledCore {
  id: string;
  installed: string;
}

/** The installed cores of a `get_installed_cores` answer; entries without an id are dropped. */
export function read_installed_cores(value: unknown): InstalledCore[] {
  if (!Array.isArray(value)) return [];
  return value.flatMap((entry) => {
    const { id, installed } = (entry ?? {}) as Record<string, unknown>;
    return typeof id === 'string' && id !== '' ? [{ id, installed: typeof installed === 'string' ? installed : '' }] : [];
  });
}

/** The installed cores as one text, "id@version" sorted by id and joined by "|": a change invalidates the board schemas. */
export function installed_cores_signature(cores: readonly InstalledCore[]): string {
  return [...cores]
    .sort((a, b) => (a.id < b.id ? -1 : a.id > b.id ? 1 : 0))
    .map((core) => `${core.id}@${core.installed}`)
    .join('|');
}
