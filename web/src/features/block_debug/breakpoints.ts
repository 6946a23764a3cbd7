// Block breakpoints: a set of block ids per workspace, saved with the workspace under its own key, set
// from the block context menu and shown as a class and a dot on the block.
import * as Blockly from 'blockly/core';
import { trace_label } from '../../core/block_debug/trace_model';
import type { TraceSnapshot } from '../../core/block_debug/trace_model';
import { t } from '../../i18n/i18n';

export const k_breakpoints_key = 'zarnBreakpoints';
export const k_breakpoint_menu_id = 'zarnBlockBreakpoint';
export const k_breakpoint_class = 'zarn-block-has-breakpoint';
export const k_paused_class = 'zarn-block-debug-paused';
const k_dot_class = 'zarn-block-breakpoint-dot';
const k_svg = 'http://www.w3.org/2000/svg';

type Listener = () => void;

/** One workspace's breakpoints; listeners hear of every change. */
export class BreakpointStore {
  private readonly ids = new Set<string>();
  private readonly listeners = new Set<Listener>();

  constructor(private readonly workspace: Blockly.Workspace) {}

  has(blockId: string): boolean {
    return this.ids.has(blockId);
  }

  /** The ids of breakpoints on blocks that still exist, sorted. */
  existing(): string[] {
    return [...this.ids].filter((id) => this.workspace.getBlockById(id) !== null).sort();
  }

  toggle(blockId: string): boolean {
    const on = !this.ids.has(blockId);
    if (on) this.ids.add(blockId);
    else this.ids.delete(blockId);
    this.changed();
    return on;
  }

  replace(ids: readonly string[]): void {
    const marked = this.ids.size > 0;
    this.ids.clear();
    for (const id of ids) if (this.workspace.getBlockById(id)) this.ids.add(id);
    // No block carries a mark before or after: nothing to show, and a load or clear of a large
    // workspace would otherwise look at every block for one.
    if (marked || this.ids.size > 0) this.changed();
  }

  subscribe(listener: Listener): () => void {
    this.listeners.add(listener);
    return () => this.listeners.delete(listener);
  }

  private changed(): void {
    show_breakpoints(this.workspace, this.ids);
    for (const listener of [...this.listeners]) listener();
  }
}

const stores = new WeakMap<Blockly.Workspace, BreakpointStore>();

export function breakpoint_store(workspace: Blockly.Workspace): BreakpointStore {
  let store = stores.get(workspace);
  if (!store) {
    store = new BreakpointStore(workspace);
    stores.set(workspace, store);
  }
  return store;
}

function svgRoot(block: Blockly.Block | null): SVGElement | null {
  return block && 'getSvgRoot' in block ? (block as Blockly.BlockSvg).getSvgRoot() : null;
}

function show_breakpoints(workspace: Blockly.Workspace, ids: ReadonlySet<string>): void {
  for (const block of workspace.getAllBlocks(false)) {
    const root = svgRoot(block);
    if (!root) continue;
    const on = ids.has(block.id);
    root.classList.toggle(k_breakpoint_class, on);
    const dot = root.querySelector(`:scope > .${k_dot_class}`);
    if (on && !dot) {
      const circle = root.ownerDocument.createElementNS(k_svg, 'circle');
      circle.setAttribute('class', k_dot_class);
      circle.setAttribute('cx', '8');
      circle.setAttribute('cy', '8');
      circle.setAttribute('r', '5');
      root.appendChild(circle);
    } else if (!on && dot) {
      dot.remove();
    }
  }
}

/** Marks the paused block (and only it); null clears the mark. */
export function show_paused(workspace: Blockly.WorkspaceSvg, blockId: string | null): void {
  for (const block of workspace.getAllBlocks(false)) svgRoot(block)?.classList.toggle(k_paused_class, block.id === blockId);
  if (blockId !== null && workspace.getBlockById(blockId)) workspace.centerOnBlock(blockId);
}

class BreakpointSerializer implements Blockly.serialization.ISerializer {
  // After the blocks, so that loading can keep only the ids of blocks that exist.
  priority = 40;

  save(workspace: Blockly.Workspace): { ids: string[] } | null {
    const ids = stores.get(workspace)?.existing() ?? [];
    return ids.length > 0 ? { ids } : null;
  }

  load(state: unknown, workspace: Blockly.Workspace): void {
    const ids = (state as { ids?: unknown } | null)?.ids;
    breakpoint_store(workspace).replace(Array.isArray(ids) ? ids.filter((id): id is string => typeof id === 'string') : []);
  }

  clear(workspace: Blockly.Workspace): void {
    stores.get(workspace)?.replace([]);
  }
}

/** What the menu asks of the window: the main workspace, whether a run is on, which blocks can stop. */
export interface BreakpointMenuContext {
  workspace(): Blockly.Workspace | null;
  runActive(): boolean;
  instrumentable(blockId: string): boolean;
  notify(text: string): void;
}

let menuContext: BreakpointMenuContext | null = null;

/** Registers the serializer and the menu item once; the window that shows blocks gives the context. */
export function register_breakpoints(context: BreakpointMenuContext): () => void {
  menuContext = context;
  if (!Blockly.registry.hasItem(Blockly.registry.Type.SERIALIZER, k_breakpoints_key)) {
    Blockly.serialization.registry.register(k_breakpoints_key, new BreakpointSerializer());
  }
  if (!Blockly.ContextMenuRegistry.registry.getItem(k_breakpoint_menu_id)) {
    Blockly.ContextMenuRegistry.registry.register({
      id: k_breakpoint_menu_id,
      scopeType: Blockly.ContextMenuRegistry.ScopeType.BLOCK,
      weight: 20,
      displayText: (scope) => {
        const block = scope.block;
        const on = block ? breakpoint_store(block.workspace).has(block.id) : false;
        return on ? t('editor:breakpoints.removeBreakpoint') : t('editor:breakpoints.addBreakpoint');
      },
      preconditionFn: (scope) => {
        const block = scope.block;
        const current = menuContext;
        if (!block || !current || block.workspace !== current.workspace() || block.isInFlyout || block.isShadow() || !block.previousConnection) return 'hidden';
        return current.runActive() || !current.instrumentable(block.id) ? 'disabled' : 'enabled';
      },
      callback: (scope) => {
        const block = scope.block;
        if (!block) return;
        const on = breakpoint_store(block.workspace).toggle(block.id);
        menuContext?.notify(on ? t('editor:breakpoints.breakpointAdded') : t('editor:breakpoints.breakpointRemoved'));
      },
    });
  }
  return () => {
    if (menuContext === context) menuContext = null;
  };
}

const k_trace_classes = ['zarn-block-trace-pending', 'zarn-block-trace-covered', 'zarn-block-trace-current'];

/** Colours the traced blocks by the snapshot; null clears every trace mark. */
export function show_trace(workspace: Blockly.Workspace, snapshot: TraceSnapshot | null, label: (blockId: string) => string): void {
  const traced = new Map(snapshot?.blocks.map((block) => [block.blockId, block]) ?? []);
  for (const block of workspace.getAllBlocks(false)) {
    const root = svgRoot(block);
    if (!root) continue;
    root.classList.remove(...k_trace_classes);
    const state = traced.get(block.id);
    if (!state) {
      root.removeAttribute('data-zarn-trace-hits');
      root.removeAttribute('data-zarn-trace-label');
      continue;
    }
    root.classList.add(state.covered ? 'zarn-block-trace-covered' : 'zarn-block-trace-pending');
    if (snapshot?.current === block.id) root.classList.add('zarn-block-trace-current');
    root.setAttribute('data-zarn-trace-hits', String(state.sampledHits));
    root.setAttribute('data-zarn-trace-label', trace_label(label(block.id), state.sampledHits, t));
  }
}
