/**
 * The page side of the preview worker, one client per workspace view.
 * Workspaces of 2000 blocks or more are generated in the worker as long as
 * every block type present is exactly as registered at start; a result is
 * used only when no newer request or edit came after it. Field edits
 * re-serialise only the changed top-level stack. One worker serves every
 * request: starting one per change costs more than the generation. The
 * worker starts on an edit and works while the edit pause runs, and on a
 * large load while the page puts the blocks in.
 */
import * as Blockly from 'blockly/core';

import { text_of_board, type BoardText } from '../../core/board_text/board_text';
import { json_text } from '../../core/project_save/saved_state';
import { k_source_state_key } from '../../core/source_mode/record';
import { block_types, count_blocks } from '../../core/workspace/inspect';
import { sameState, saveStack, saveWorkspace } from './chain_serialization';
import type { PreviewRequest, PreviewResponse } from './preview_worker';

export const k_worker_threshold = 2000;
const k_worker_timeout_ms = 120_000;

interface Definition {
  definition: object;
  init: unknown;
  members: [string, unknown][];
}

function describe(definition: object): Definition {
  const record = definition as Record<string, unknown>;
  return { definition, init: record.init, members: Object.entries(record) };
}

/** The registered block definitions and the generators' texts, taken once the blocks are registered. */
export function takeSnapshot(generators: Record<string, unknown>): { blocks: Map<string, Definition>; generators: Map<string, string> } {
  const blocks = new Map(Object.entries(Blockly.Blocks).map(([type, definition]) => [type, describe(definition as object)]));
  return { blocks, generators: new Map(Object.entries(generators).map(([type, fn]) => [type, String(fn)])) };
}

type Snapshot = ReturnType<typeof takeSnapshot>;

/**
 * The state without the page's own source record: the sketch is generated from the blocks alone,
 * and the worker, which keeps no record, could not save it back, so its round trip would never hold.
 */
function forWorker(state: Record<string, unknown>): Record<string, unknown> {
  if (!(k_source_state_key in state)) return state;
  const rest = { ...state };
  delete rest[k_source_state_key];
  return rest;
}

export interface PreviewAnswer {
  current: boolean;
  code: string | null;
}

export class PreviewWorkerClient {
  private worker: Worker | null = null;
  private settle: ((code: string | null) => void) | null = null;
  private timer: ReturnType<typeof setTimeout> | null = null;
  private pendingId = 0;
  private counter = 0;
  private disposed = false;
  private cache: { workspace: Blockly.Workspace; state: Record<string, unknown> } | null = null;
  private stale = new Set<string>();
  private early: {
    id: number;
    workspace: Blockly.Workspace;
    board: BoardText | null;
    locale: 'zh-CN' | 'en-US';
    answer: Promise<PreviewAnswer>;
    /** The state a load is putting in, when the request was started on that. */
    loading?: Record<string, unknown>;
  } | null = null;

  constructor(
    private readonly snapshot: Snapshot,
    private readonly generators: () => Record<string, unknown>,
    private readonly createWorker: () => Worker = () => new Worker(new URL('./preview_worker.ts', import.meta.url), { type: 'module' }),
  ) {}

  seed(workspace: Blockly.Workspace, state?: Record<string, unknown>): void {
    this.cache = { workspace, state: forWorker(state ?? saveWorkspace(workspace)) };
    this.stale.clear();
    // A load fires no edits: a request started before it answers for blocks that are gone, unless it
    // was started on the state that the workspace holds now.
    const loading = this.early?.workspace === workspace ? this.early.loading : undefined;
    if (!loading || !sameState(loading, this.cache.state)) this.early = null;
  }

  invalidate(event?: Blockly.Events.Abstract, workspace?: Blockly.Workspace): void {
    this.counter += 1;
    const change = event as Blockly.Events.BlockChange | undefined;
    if (this.cache && event?.type === Blockly.Events.BLOCK_CHANGE && change?.element === 'field' && workspace === this.cache.workspace && change.blockId) {
      const block = workspace.getBlockById(change.blockId);
      if (block) {
        this.stale.add(block.getRootBlock().id);
        return;
      }
    }
    this.cache = null;
    this.stale.clear();
  }

  dispose(): void {
    this.disposed = true;
    this.early = null;
    this.stop();
    this.cache = null;
  }

  /** Whether every block type present is exactly the one registered at start, with its generator. */
  pristine(workspace: Blockly.Workspace): boolean {
    return this.pristineTypes(new Set(workspace.getAllBlocks(false).map((block) => block.type)));
  }

  private pristineTypes(types: Set<string>): boolean {
    const generators = this.generators();
    for (const type of types) {
      const known = this.snapshot.blocks.get(type);
      const now = Blockly.Blocks[type] as Record<string, unknown> | undefined;
      if (!known || now !== known.definition || now.init !== known.init) return false;
      const members = Object.entries(now);
      if (members.length !== known.members.length || members.some(([key, value], index) => known.members[index][0] !== key || known.members[index][1] !== value)) return false;
      const generator = generators[type];
      if (typeof generator !== 'function' || String(generator) !== this.snapshot.generators.get(type)) return false;
    }
    return true;
  }

  private currentState(workspace: Blockly.Workspace): Record<string, unknown> {
    if (!this.cache || this.cache.workspace !== workspace) {
      this.seed(workspace);
      return this.cache!.state;
    }
    if (this.stale.size > 0) {
      const state = this.cache.state as { blocks?: { blocks?: Record<string, unknown>[] } };
      const tops = state.blocks?.blocks ?? [];
      for (const id of this.stale) {
        const block = workspace.getBlockById(id);
        const at = tops.findIndex((top) => top.id === id);
        if (!block || at < 0) {
          this.seed(workspace);
          return this.cache!.state;
        }
        tops[at] = saveStack(block) as unknown as Record<string, unknown>;
      }
      this.stale.clear();
    }
    return this.cache.state;
  }

  /** Answers the pending request, if any; the worker stays for the next one. */
  private settlePending(code: string | null): void {
    if (this.timer) clearTimeout(this.timer);
    this.timer = null;
    const settle = this.settle;
    this.settle = null;
    settle?.(code);
  }

  /** Stops the worker (it hangs, failed or is no longer wanted); the next request starts a new one. */
  private stop(): void {
    this.worker?.terminate();
    this.worker = null;
    this.settlePending(null);
  }

  private currentWorker(): Worker | null {
    if (this.worker) return this.worker;
    let worker: Worker;
    try {
      worker = this.createWorker();
    } catch {
      return null;
    }
    worker.onmessage = (event: MessageEvent<PreviewResponse>) => {
      if (this.worker !== worker || event.data?.id !== this.pendingId) return;
      this.settlePending(typeof event.data.code === 'string' ? event.data.code : null);
    };
    worker.onerror = () => {
      if (this.worker === worker) this.stop();
    };
    this.worker = worker;
    return worker;
  }

  /**
   * Starts the request for the workspace as it is now, while the edit pause runs: the worker works
   * during the pause, and the request at its end takes this answer unless anything changed since.
   */
  prefetch(workspace: Blockly.Workspace, board: BoardText | null, locale: 'zh-CN' | 'en-US'): void {
    if (this.disposed || workspace.getAllBlocks(false).length < k_worker_threshold) return;
    const answer = this.start(workspace, board, locale);
    this.early = { id: this.counter, workspace, board, locale, answer };
  }

  /**
   * Starts the request for a state that a load is about to put into the workspace, so that the worker
   * generates while the page builds the blocks. The request after the load takes this answer when the
   * workspace then saves to the same state and nothing changed since.
   */
  prefetchLoad(workspace: Blockly.Workspace, board: BoardText | null, locale: 'zh-CN' | 'en-US', state: Record<string, unknown>): void {
    if (this.disposed) return;
    const loading = forWorker(state);
    const answer = this.start(workspace, board, locale, loading);
    this.early = { id: this.counter, workspace, board, locale, answer, loading };
  }

  request(workspace: Blockly.Workspace, board: BoardText | null, locale: 'zh-CN' | 'en-US', state?: Record<string, unknown>): Promise<PreviewAnswer> {
    const early = this.early;
    this.early = null;
    const unchanged = early && early.id === this.counter && early.workspace === workspace && text_of_board(early.board) === text_of_board(board) && early.locale === locale;
    return unchanged && !state ? early.answer : this.start(workspace, board, locale, state);
  }

  private async start(workspace: Blockly.Workspace, board: BoardText | null, locale: 'zh-CN' | 'en-US', state?: Record<string, unknown>): Promise<PreviewAnswer> {
    const id = ++this.counter;
    // A request still in flight is superseded; its late answer is ignored by its id.
    this.settlePending(null);
    if (this.disposed || typeof Worker === 'undefined') return { current: !this.disposed, code: null };
    const large = state
      ? count_blocks(state) >= k_worker_threshold && this.pristineTypes(block_types(state))
      : workspace.getAllBlocks(false).length >= k_worker_threshold && this.pristine(workspace);
    if (!large) return { current: true, code: null };
    const request: PreviewRequest = { id, serialized: json_text(state ? forWorker(state) : this.currentState(workspace)), board, locale };
    const code = await new Promise<string | null>((resolve) => {
      const worker = this.currentWorker();
      if (!worker) {
        resolve(null);
        return;
      }
      this.settle = resolve;
      this.pendingId = id;
      this.timer = setTimeout(() => this.stop(), k_worker_timeout_ms);
      worker.postMessage(request);
    });
    const current = !this.disposed && this.counter === id;
    return { current, code: current && code !== null && this.pristine(workspace) ? code : null };
  }
}
