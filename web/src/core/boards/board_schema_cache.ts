// The board details and option-menu schemas the window has read: one request per board at a time,
// shared by concurrent callers. Invalidation (a core installed, the board list reloaded) drops both,
// and a request still running then fails instead of caching what the old core said.
import { read_board_options, type BoardOption } from './board_details';
import { menu_schema, type MenuSchema } from './board_options';
import { board_base, type BoardText } from '../board_text/board_text';

export type BoardDetailsFetch = (base: string) => Promise<unknown>;

export class BoardSchemaCache {
  private generation = 0;
  private readonly details = new Map<string, BoardOption[]>();
  private readonly running = new Map<string, Promise<BoardOption[]>>();
  private readonly schemas = new Map<string, MenuSchema>();

  constructor(
    private readonly fetch: BoardDetailsFetch,
    private readonly on_invalidated: () => void = () => {},
  ) {}

  /** The core's option menus of a board, from its details (empty details give none). */
  coreMenus(board: BoardText | null): Promise<BoardOption[]> {
    const base = base_of(board);
    const key = base.toLowerCase();
    const known = this.details.get(key);
    if (known) return Promise.resolve(known);
    const running = this.running.get(key);
    if (running) return running;
    const generation = this.generation;
    const request = this.fetch(base)
      .finally(() => {
        if (generation === this.generation) this.running.delete(key);
      })
      .then((text) => {
        if (generation !== this.generation) throw new Error(`Board details request invalidated for ${base}`);
        const menus = read_board_options(typeof text === 'string' ? text : '');
        this.details.set(key, menus);
        return menus;
      });
    this.running.set(key, request);
    return request;
  }

  hasSchemas(): boolean {
    return this.schemas.size > 0;
  }

  cachedSchema(board: BoardText | null, package_id: string): MenuSchema | undefined {
    return this.schemas.get(schema_key(board, package_id));
  }

  /** The schema of a board's menus, constrained by its package's own menus; an inconsistent package fails it. */
  async menuSchema(board: BoardText | null, package_id: string, package_menus: readonly BoardOption[] = []): Promise<MenuSchema> {
    const key = schema_key(board, package_id);
    const known = this.schemas.get(key);
    if (known) return known;
    const generation = this.generation;
    const schema = menu_schema(await this.coreMenus(board), package_menus);
    if (generation !== this.generation) throw new Error(`Board details request invalidated for ${base_of(board)}`);
    this.schemas.set(key, schema);
    return schema;
  }

  invalidate(): void {
    this.generation += 1;
    this.details.clear();
    this.running.clear();
    this.schemas.clear();
    this.on_invalidated();
  }
}

const base_of = (board: BoardText | null): string => (board === null ? '' : board_base(board));

function schema_key(board: BoardText | null, package_id: string): string {
  const base = base_of(board).toLowerCase();
  return `${base}::${package_id || base}`;
}
