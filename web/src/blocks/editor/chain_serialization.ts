/**
 * Workspace states loaded, saved and compared without recursing along
 * statement chains. The library nests every next block inside the one
 * before it and walks that nesting recursively, so one long chain can
 * exhaust the small stack of a worker. Here each block's own part goes
 * through the library and the chain links are followed with a loop; what
 * remains recursive is only the nesting of inputs inside one block.
 */
import * as Blockly from 'blockly/core';
import { hold_bumps } from './neighbour_bump';

type BlockState = Blockly.serialization.blocks.State;
type ConnectionState = Blockly.serialization.blocks.ConnectionState;
type State = Record<string, unknown>;

/** The serializers in the order they were registered, which is the order of a saved state's members. */
function registered(): [string, Blockly.serialization.ISerializer][] {
  const all = (Blockly.registry.getAllItems(Blockly.registry.Type.SERIALIZER, true) ?? {}) as Record<string, Blockly.serialization.ISerializer>;
  return Object.entries(all);
}

/** The serializers in load order. */
function serializers(): [string, Blockly.serialization.ISerializer][] {
  return registered().sort(([, a], [, b]) => b.priority - a.priority);
}

function ownSerializer(serializer: Blockly.serialization.ISerializer | undefined): boolean {
  return serializer?.constructor === Blockly.serialization.blocks.BlockSerializer;
}

/** Every block state of a tree, parents before their inputs and next blocks. */
function blockStates(top: BlockState): BlockState[] {
  const found: BlockState[] = [];
  const pending: BlockState[] = [top];
  while (pending.length > 0) {
    const state = pending.pop()!;
    found.push(state);
    for (const connection of Object.values(state.inputs ?? {})) if (connection.block) pending.push(connection.block);
    if (state.next?.block) pending.push(state.next.block);
  }
  return found;
}

/** A copy of a block tree's states with every next link cut, and the links as [parent id, child copy], deepest first. */
function cutChains(top: BlockState): { pieces: BlockState[]; links: [string, BlockState][] } {
  const copies = new Map<BlockState, BlockState>();
  const links: [string, BlockState][] = [];
  // Children first, so each copy's inputs can point at the copies of their blocks.
  for (const state of blockStates(top).reverse()) {
    const { next, ...copy } = state;
    if (copy.inputs) {
      const inputs: Record<string, ConnectionState> = {};
      for (const [name, connection] of Object.entries(copy.inputs)) {
        inputs[name] = connection.block ? { ...connection, block: copies.get(connection.block)! } : connection;
      }
      copy.inputs = inputs;
    }
    copies.set(state, copy);
    if (next?.block) links.push([state.id!, copies.get(next.block)!]);
  }
  return { pieces: [copies.get(top)!, ...links.map(([, child]) => child)], links };
}

type DisabledLook = { visuallyDisabled: boolean };

/**
 * Appends a stack with the library's per-connection upkeep of the disabled look held back (each
 * connection walks up the whole chain to find it, and again down every block below) and gives the
 * stack that look in one walk afterwards. Only rendered workspaces keep a look.
 */
function withDisabledLookHeld(workspace: Blockly.Workspace, append: () => Blockly.Block): Blockly.Block {
  if (!(workspace instanceof Blockly.WorkspaceSvg)) return append();
  const svg = Blockly.BlockSvg.prototype;
  const model = Blockly.Block.prototype;
  const saved = { updateDisabled: svg.updateDisabled, getInheritedDisabled: model.getInheritedDisabled };
  const inherited = new Set<Blockly.Block>();
  svg.updateDisabled = () => {};
  model.getInheritedDisabled = function (this: Blockly.Block) {
    return inherited.has(this);
  };
  try {
    const root = append();
    settleDisabledLook(root, inherited);
    return root;
  } finally {
    svg.updateDisabled = saved.updateDisabled;
    model.getInheritedDisabled = saved.getInheritedDisabled;
  }
}

/**
 * Connects with the library's render queue and colouring held back: each connection would queue every
 * block up to the top of the chain again and colour the block put below. Every block is already queued
 * and coloured by its own append, and a queued chain renders from its top.
 */
function withRenderUpkeepHeld(workspace: Blockly.WorkspaceSvg | null, connect: () => void): void {
  if (!workspace) return connect();
  const svg = Blockly.BlockSvg.prototype;
  const saved = { queueRender: svg.queueRender, applyColour: svg.applyColour };
  svg.queueRender = () => Promise.resolve();
  // A block put under another takes its colours again, though only a shadow's follow its parent and
  // the links join no shadows; the disabled look, which does follow, is settled for the stack afterwards.
  svg.applyColour = () => {};
  try {
    connect();
  } finally {
    svg.queueRender = saved.queueRender;
    svg.applyColour = saved.applyColour;
  }
}

/**
 * Appends a stack's pieces with the library's bump after each one's render held back: a piece lies
 * where it was appended only until it is linked, and the stack's render after the links bumps its
 * neighbours from where its blocks end up, as the library's own load of the whole stack does.
 */
function withPieceBumpsHeld<T>(workspace: Blockly.WorkspaceSvg | null, append: () => T): T {
  if (!workspace) return append();
  const release = hold_bumps(workspace);
  try {
    return append();
  } finally {
    release();
  }
}

type TextFont = Pick<CSSStyleDeclaration, 'fontSize' | 'fontWeight' | 'fontFamily'>;

/** The fonts of the text classes met during one load, read from the page once per class. */
export type LoadFonts = Map<string, TextFont>;

/**
 * Appends with the library's text measuring kept from styling the page. The library measures every
 * field's text with the font of the text's computed style on a canvas of the page, and each reading
 * of a computed style and each font set on a canvas in the page makes the page style every block
 * appended since; the appended pieces are styled again anyway once they are linked, or never when
 * they are parked out of view. So the font is read once per text class and load (the library's own
 * width cache takes a width to follow from the text and its class alone) and the canvas, whose font
 * is given in absolute units, measures out of the page.
 */
function withMeasuringOffPage<T>(workspace: Blockly.WorkspaceSvg | null, fonts: LoadFonts, append: () => T): T {
  // The library puts its canvas in the page's body: looked for there, not through a page of blocks.
  const canvas = workspace ? [...document.body.children].find((element) => element instanceof HTMLCanvasElement && element.classList.contains('blocklyComputeCanvas')) : null;
  if (!canvas) return append();
  const computed = window.getComputedStyle;
  window.getComputedStyle = (element: Element, pseudo?: string | null) => {
    if (pseudo || !(element instanceof SVGTextElement) || !element.classList.contains('blocklyText')) return computed(element, pseudo);
    const key = element.className.baseVal;
    let font = fonts.get(key);
    if (!font) {
      const style = computed(element);
      font = { fontSize: style.fontSize, fontWeight: style.fontWeight, fontFamily: style.fontFamily };
      fonts.set(key, font);
    }
    return font as CSSStyleDeclaration;
  };
  const [parent, next] = [canvas.parentNode, canvas.nextSibling];
  canvas.remove();
  try {
    return append();
  } finally {
    parent?.insertBefore(canvas, next);
    window.getComputedStyle = computed;
  }
}

/**
 * Appends with the library's deferred start of connection tracking, a timer of 1 ms for every block
 * appended (shadows included) and so a task of the page's each, run from one timer for the stack, in the
 * order the blocks were appended. The library sets no other timer of that length while it appends.
 */
function withTrackingDeferredOnce<T>(workspace: Blockly.WorkspaceSvg | null, append: () => T): T {
  if (!workspace) return append();
  const schedule = window.setTimeout;
  const deferred: (() => void)[] = [];
  window.setTimeout = ((handler: TimerHandler, delay?: number, ...rest: unknown[]) => {
    if (typeof handler !== 'function' || delay !== 1 || rest.length > 0) return schedule(handler, delay, ...rest);
    deferred.push(handler as () => void);
    return 0;
  }) as typeof window.setTimeout;
  try {
    return append();
  } finally {
    window.setTimeout = schedule;
    if (deferred.length > 0) {
      schedule(() => {
        for (const run of deferred) {
          try {
            run();
          } catch (error) {
            reportError(error);
          }
        }
      }, 1);
    }
  }
}

// A moment after each append the library turns on connection tracking for the appended block and
// everything below it. For the pieces of a stack joined since, the stack's root already did that for
// all of them; their own turn would walk the rest of the chain once more each.
const k_tracked_by_root = new WeakMap<Blockly.BlockSvg, Blockly.BlockSvg>();
const k_roots_tracked = new WeakSet<Blockly.BlockSvg>();
let g_tracking_depth = 0;

function skipCoveredTracking(): void {
  const svg = Blockly.BlockSvg.prototype as Blockly.BlockSvg & { zarnCoveredTracking?: true };
  if (svg.zarnCoveredTracking) return;
  svg.zarnCoveredTracking = true;
  const original = svg.setConnectionTracking;
  svg.setConnectionTracking = function (this: Blockly.BlockSvg, track: boolean) {
    if (g_tracking_depth === 0 && track) {
      const root = k_tracked_by_root.get(this);
      k_tracked_by_root.delete(this);
      if (root && k_roots_tracked.has(root) && this.getRootBlock() === root) return;
    }
    g_tracking_depth += 1;
    try {
      original.call(this, track);
    } finally {
      g_tracking_depth -= 1;
    }
    if (track && g_tracking_depth === 0) k_roots_tracked.add(this);
  };
}

/** Lets the root's turn of connection tracking stand for the pieces joined below it. */
function trackThroughRoot(root: Blockly.Block, pieces: Blockly.Block[]): void {
  if (!(root instanceof Blockly.BlockSvg)) return;
  skipCoveredTracking();
  for (const piece of pieces) if (piece !== root && piece instanceof Blockly.BlockSvg) k_tracked_by_root.set(piece, root);
}

/**
 * The library's disabled look for every block below `root`, found in one walk from the top: a block
 * looks disabled when it is disabled itself or a block it sits inside does. While the look is applied,
 * the inherited part is answered from `inherited`, which this walk fills.
 */
function settleDisabledLook(root: Blockly.Block, inherited: Set<Blockly.Block>): void {
  const pending: [Blockly.Block, boolean][] = [[root, false]];
  const changed: Blockly.BlockSvg[] = [];
  while (pending.length > 0) {
    const [block, surrounded] = pending.pop()!;
    if (surrounded) inherited.add(block);
    const disabled = surrounded || !block.isEnabled();
    const look = block as unknown as DisabledLook;
    if (block instanceof Blockly.BlockSvg && look.visuallyDisabled !== disabled) changed.push(block);
    for (const input of block.inputList) {
      const child = input.connection?.targetBlock();
      if (child) pending.push([child, disabled]);
    }
    const next = block.getNextBlock();
    if (next) pending.push([next, surrounded]);
  }
  for (const block of changed) {
    const look = block as unknown as DisabledLook;
    look.visuallyDisabled = !look.visuallyDisabled;
    block.applyColour();
  }
}

/**
 * Appends one top-level stack a chain link at a time: the stack is cut at every next link, the
 * pieces are appended and the links connected afterwards, each block to the one above it before
 * anything is connected below it, so that no connection moves a drawn tail or measures its way up
 * a long chain. The library's disabled look and render queue are kept up once for the whole stack
 * instead of once per connection, its deferred start of connection tracking runs from one timer, and
 * the stack is drawn before it is returned. A stack whose blocks
 * lack ids (the links could not be found again) or whose next connections carry shadows goes through
 * the library's append.
 */
export function appendStack(top: BlockState, workspace: Blockly.Workspace, fonts: LoadFonts = new Map()): Blockly.Block {
  const rendered = workspace instanceof Blockly.WorkspaceSvg ? workspace : null;
  return withTrackingDeferredOnce(rendered, () =>
    blockStates(top).some((state) => !state.id || state.next?.shadow)
      ? Blockly.serialization.blocks.append(top, workspace, { recordUndo: false })
      : appendCut(top, workspace, rendered, fonts),
  );
}

function appendCut(top: BlockState, workspace: Blockly.Workspace, rendered: Blockly.WorkspaceSvg | null, fonts: LoadFonts): Blockly.Block {
  const { pieces, links } = cutChains(top);
  Blockly.utils.dom.startTextWidthCache();
  try {
    return withDisabledLookHeld(workspace, () => {
      const appended = withPieceBumpsHeld(rendered, () =>
        withMeasuringOffPage(rendered, fonts, () => pieces.map((piece) => Blockly.serialization.blocks.append(piece, workspace, { recordUndo: false }))),
      );
      const [root] = appended;
      // The blocks whose inputs hold a chain that grew: they are drawn again, and so is the root, which
      // brings every connection of the stack to where its block is drawn now.
      const enclosing = new Map<string, Blockly.Block | null>();
      // Links come deepest first; the shallowest is connected first.
      withRenderUpkeepHeld(rendered, () => {
        for (let index = links.length - 1; index >= 0; index -= 1) {
          const [id, child] = links[index];
          const parent = workspace.getBlockById(id)?.nextConnection;
          const below = workspace.getBlockById(child.id!)?.previousConnection;
          if (!parent || !below || !parent.connect(below)) throw new Error(`Cannot connect block ${child.id} after ${id}`);
          // The block below sits where its own piece was drawn until it is put under the one above.
          if (parent instanceof Blockly.RenderedConnection) parent.tightenEfficiently();
          if (!enclosing.has(id)) enclosing.set(id, parent.getSourceBlock().getSurroundParent());
          enclosing.set(child.id!, enclosing.get(id)!);
        }
      });
      trackThroughRoot(root, appended);
      if (rendered) {
        for (const block of new Set([...enclosing.values(), root])) if (block instanceof Blockly.BlockSvg) void block.queueRender();
        // Drawn now, while text widths are cached.
        Blockly.renderManagement.triggerQueuedRenders(rendered);
      }
      return root;
    });
  } finally {
    Blockly.utils.dom.stopTextWidthCache();
  }
}

/** Loads a workspace state as the library does; the state is left as it was. */
export function loadWorkspace(state: State, workspace: Blockly.Workspace): void {
  const ordered = serializers();
  const undo = Blockly.Events.getRecordUndo();
  Blockly.Events.setRecordUndo(false);
  Blockly.utils.dom.startTextWidthCache();
  if (workspace instanceof Blockly.WorkspaceSvg) workspace.setResizesEnabled(false);
  const fonts: LoadFonts = new Map();
  try {
    for (const [, serializer] of [...ordered].reverse()) serializer.clear(workspace);
    for (const [name, serializer] of ordered) {
      if (!state[name]) continue;
      const blocks = (state[name] as { blocks?: unknown }).blocks;
      if (name === 'blocks' && ownSerializer(serializer) && Array.isArray(blocks)) for (const top of blocks as BlockState[]) appendStack(top, workspace, fonts);
      else serializer.load(state[name] as never, workspace);
    }
  } finally {
    if (workspace instanceof Blockly.WorkspaceSvg) workspace.setResizesEnabled(true);
    Blockly.utils.dom.stopTextWidthCache();
    Blockly.Events.setRecordUndo(undo);
  }
}

function ownState(block: Blockly.Block, top: boolean): BlockState | null {
  return Blockly.serialization.blocks.save(block, { addCoordinates: top, addInputBlocks: false, addNextBlocks: false, doFullSerialization: false });
}

/** The library's state of a connection, with the real block below it left to the caller. */
function connectionState(connection: Blockly.Connection, later: (child: Blockly.Block, into: ConnectionState) => void): ConnectionState | null {
  const shadow = connection.getShadowState(true);
  const child = connection.targetBlock();
  if (!shadow && !child) return null;
  const state: ConnectionState = {};
  if (shadow) state.shadow = shadow;
  if (child && !child.isShadow()) later(child, state);
  return state;
}

/** The state of one top-level block with everything attached to it, as the library's save gives it. */
export function saveStack(top: Blockly.Block): BlockState | null {
  const root = ownState(top, true);
  if (!root) return null;
  const pending: [Blockly.Block, BlockState][] = [[top, root]];
  while (pending.length > 0) {
    const [block, state] = pending.pop()!;
    const later = (child: Blockly.Block, into: ConnectionState) => {
      const saved = ownState(child, false);
      if (!saved) return;
      into.block = saved;
      pending.push([child, saved]);
    };
    const inputs: Record<string, ConnectionState> = {};
    for (const input of block.inputList) {
      if (!input.connection) continue;
      const saved = connectionState(input.connection, later);
      if (saved) inputs[input.name] = saved;
    }
    if (Object.keys(inputs).length > 0) state.inputs = inputs;
    const next = block.nextConnection ? connectionState(block.nextConnection, later) : null;
    if (next) state.next = next;
  }
  return root;
}

/** The workspace state the library's save gives. */
export function saveWorkspace(workspace: Blockly.Workspace): State {
  const state: State = {};
  for (const [name, serializer] of registered()) {
    if (name !== 'blocks' || !ownSerializer(serializer)) {
      const saved = serializer.save(workspace);
      if (saved) state[name] = saved;
      continue;
    }
    const blocks = workspace.getTopBlocks(false).flatMap((top) => saveStack(top) ?? []);
    if (blocks.length > 0) state.blocks = { languageVersion: 0, blocks };
  }
  return state;
}

/** The members of a state object that JSON text would hold: undefined ones count as absent. */
function presentKeys(object: object): string[] {
  return Object.keys(object).filter((key) => (object as State)[key] !== undefined);
}

/** Whether two states are the same JSON data, whatever the order of object members. */
export function sameState(left: unknown, right: unknown): boolean {
  const pending: [unknown, unknown][] = [[left, right]];
  while (pending.length > 0) {
    const [a, b] = pending.pop()!;
    if (a === b) continue;
    if (typeof a !== 'object' || typeof b !== 'object' || a === null || b === null) return false;
    if (Array.isArray(a) !== Array.isArray(b)) return false;
    if (Array.isArray(a)) {
      const other = b as unknown[];
      if (a.length !== other.length) return false;
      a.forEach((item, index) => pending.push([item, other[index]]));
      continue;
    }
    const keys = presentKeys(a);
    if (keys.length !== presentKeys(b).length) return false;
    for (const key of keys) {
      const other = (b as State)[key];
      if (other === undefined) return false;
      pending.push([(a as State)[key], other]);
    }
  }
  return true;
}

/** Disposes a workspace, each block after everything below it, so no disposal recurses along a chain. */
export function disposeWorkspace(workspace: Blockly.Workspace): void {
  const order: Blockly.Block[] = [];
  const pending = workspace.getTopBlocks(false);
  while (pending.length > 0) {
    const block = pending.pop()!;
    order.push(block);
    for (const input of block.inputList) {
      const child = input.connection?.targetBlock();
      if (child) pending.push(child);
    }
    const next = block.getNextBlock();
    if (next) pending.push(next);
  }
  for (let index = order.length - 1; index >= 0; index -= 1) order[index].dispose(false);
  workspace.dispose();
}

/** A field value that differs between two states of the same blocks. */
export interface FieldChange {
  blockId: string;
  name: string;
  value: unknown;
}

/** Whether two states are the same apart from the members named in `skipped`. */
function sameApartFrom(a: object, b: object, skipped: readonly string[]): boolean {
  const kept = (object: object) => presentKeys(object).filter((key) => !skipped.includes(key));
  const keys = kept(a);
  return keys.length === kept(b).length && keys.every((key) => sameState((a as State)[key], (b as State)[key]));
}

function sameKeys(a: object | undefined, b: object | undefined): boolean {
  const [ka, kb] = [Object.keys(a ?? {}), Object.keys(b ?? {})];
  return ka.length === kb.length && ka.every((key) => Object.prototype.hasOwnProperty.call(b, key));
}

// The members of a block state that hold its field values and the blocks linked to it.
const k_linked_members = ['fields', 'inputs', 'next'];

/**
 * The field values that turn the blocks of `before` into those of `after`, or null when the two
 * states differ in anything else (blocks, links, positions, other serializers' parts).
 */
export function fieldChanges(before: State, after: State): FieldChange[] | null {
  if (!sameApartFrom(before, after, ['blocks'])) return null;
  const [old, now] = [before.blocks as { blocks?: BlockState[] } | undefined, after.blocks as { blocks?: BlockState[] } | undefined];
  if (!sameApartFrom(old ?? {}, now ?? {}, ['blocks'])) return null;
  const [oldTops, newTops] = [old?.blocks ?? [], now?.blocks ?? []];
  if (oldTops.length !== newTops.length) return null;
  const changes: FieldChange[] = [];
  const pending: [BlockState, BlockState][] = oldTops.map((top, index) => [top, newTops[index]]);
  while (pending.length > 0) {
    const [a, b] = pending.pop()!;
    if (!b.id || !sameApartFrom(a, b, k_linked_members)) return null;
    if (!sameKeys(a.fields, b.fields) || !sameKeys(a.inputs, b.inputs) || (a.next === undefined) !== (b.next === undefined)) return null;
    for (const [name, value] of Object.entries(b.fields ?? {})) {
      if (!sameState(a.fields![name], value)) changes.push({ blockId: b.id, name, value });
    }
    const connections: [ConnectionState, ConnectionState][] = Object.keys(b.inputs ?? {}).map((name) => [a.inputs![name], b.inputs![name]]);
    if (a.next && b.next) connections.push([a.next, b.next]);
    for (const [from, to] of connections) {
      if (!sameKeys(from, to)) return null;
      if (from.shadow && to.shadow) pending.push([from.shadow, to.shadow]);
      if (from.block && to.block) pending.push([from.block, to.block]);
    }
  }
  return changes;
}

/** Sets the changed field values; false when a block or field is missing. */
export function applyFieldChanges(workspace: Blockly.Workspace, changes: readonly FieldChange[]): boolean {
  for (const { blockId, name, value } of changes) {
    const field = workspace.getBlockById(blockId)?.getField(name);
    if (!field) return false;
    field.loadState(value);
  }
  return true;
}
