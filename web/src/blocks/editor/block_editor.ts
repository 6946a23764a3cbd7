/**
 * The block workspace of the project page: created once per project view
 * (and again after a block-language change), with the toolbox of the
 * current board, the three program blocks, loose-block marking and the
 * debounced code preview.
 */
import * as Blockly from 'blockly/core';

import { text_of_board, type BoardText } from '../../core/board_text/board_text';
import type { PreflightBlock } from '../../core/boards/pin_preflight';
import type { UiLocale } from '../../core/locale/locale';
import { count_blocks } from '../../core/workspace/inspect';
import { k_min_slice_ms, load_slice_ms } from '../../core/workspace/load_pacing';
import { ViewCulling } from './view_culling';
import { create_regeneration_scheduler, type RegenerationScheduler } from '../../core/workspace/regeneration';
import { component_styles, k_skin_font, skin_block_styles, theme_name, type Mode, type SkinId } from '../../core/workspace/skins';
import { createBoardGenerator } from '../arduino';
import { activePinOptions, functionCategoryContents, registerBlockCatalogue, toolboxBlockState } from '../catalogue';
import { canStandAlone, k_structure_block_types } from '../generator';
import { applyBlockLanguage } from '../language/block_language';
import { BlockRepaint } from './block_repaint';
import { CompactFlyout } from './compact_flyout';
import { install_connection_search } from './connection_search';
import { install_drag_layer_motion } from './drag_motion';
import { keep_image_loads_in_workspace } from './image_loads';
import { hold_bumps, install_neighbour_bump } from './neighbour_bump';
import { keep_view_after_pointer_focus } from './pointer_focus_scroll';
import { k_program_gap, keep_program_stacks_apart } from './program_spacing';
import { PreviewWorkerClient, k_worker_threshold, takeSnapshot } from './preview_client';
import { appendStack, loadWorkspace, saveWorkspace, type LoadFonts } from './chain_serialization';
import { translator } from '../../i18n/i18n';

export const k_top_block_types = ['controls_global_defs_custom', 'controls_setup_custom', 'controls_loop_custom'] as const;
// Below the stage's floating tools (flyout header, mode tabs, AI button): the definitions, and under
// them setup with loop beside it, with room for setup's widest blocks and still clear of the code
// preview at 1280 px. The row follows the definitions' drawn height; read by place, the blocks keep
// the order definitions, setup, loop.
const k_program_left = 24;
const k_program_top = 96;
const k_loop_left = 440;
export const k_orphan_class = 'zarn-orphan-block';

// Events that are not edits of the program.
const k_not_edits = new Set<string>([
  Blockly.Events.UI,
  Blockly.Events.VIEWPORT_CHANGE,
  Blockly.Events.FINISHED_LOADING,
  Blockly.Events.BLOCK_FIELD_INTERMEDIATE_CHANGE,
]);

const k_marking_events = new Set<string>([
  Blockly.Events.BLOCK_CREATE,
  Blockly.Events.BLOCK_DELETE,
  Blockly.Events.BLOCK_MOVE,
  Blockly.Events.BLOCK_DRAG,
  Blockly.Events.FINISHED_LOADING,
]);

/** From this many block states on, a workspace loads stack by stack. */
export const k_progressive_threshold = 2000;

export class LoadCancelled extends Error {
  constructor() {
    super('Workspace load cancelled');
  }
}

export interface LoadProgress {
  completed: number;
  total: number;
  phase: 'blocks';
}

export interface LoadOptions {
  signal?: AbortSignal;
  /** False once another load has replaced this one. */
  isCurrent?: () => boolean;
  onProgress?: (progress: LoadProgress) => void;
}

// A task boundary that is not clamped like nested timers, so the page can paint and take input.
function yield_to_page(): Promise<void> {
  return new Promise((resolve) => {
    const channel = new MessageChannel();
    channel.port1.onmessage = () => resolve();
    channel.port2.postMessage(null);
  });
}

// Whether a press, a release or a key waits behind the running task (Chromium tells; elsewhere the slice
// bound alone ends a slice).
function input_pending(): boolean {
  const scheduling = (navigator as { scheduling?: { isInputPending?: () => boolean } }).scheduling;
  return scheduling?.isInputPending?.() ?? false;
}

/** Whether a block type is registered with the library (the known-type test of workspace inspection). */
export function is_registered_block(type: string): boolean {
  return type !== '' && Object.prototype.hasOwnProperty.call(Blockly.Blocks, type);
}

/** The blocks of a workspace as the pin preflight reads them: field values and the block at each input. */
export function preflightBlocks(workspace: Blockly.Workspace): PreflightBlock[] {
  const converted = new Map<string, PreflightBlock>();
  const convert = (block: Blockly.Block): PreflightBlock => {
    const known = converted.get(block.id);
    if (known) return known;
    const record: PreflightBlock = { id: block.id, type: block.type, fields: {}, inputs: {} };
    converted.set(block.id, record);
    for (const input of block.inputList) {
      for (const field of input.fieldRow) if (field.name) record.fields[field.name] = field.getValue();
      if (input.connection && input.name) {
        const target = input.connection.targetBlock();
        record.inputs[input.name] = target ? convert(target) : null;
      }
    }
    return record;
  };
  return workspace.getAllBlocks(false).map(convert);
}

/** The library theme of a skin and mode, defined on first use. */
export function skinTheme(skin: SkinId, mode: Mode): Blockly.Theme {
  const name = theme_name(skin, mode);
  return Blockly.Theme.defineTheme(name, {
    name,
    base: Blockly.Themes.Classic,
    blockStyles: skin_block_styles(skin),
    componentStyles: component_styles(mode) as Blockly.Theme.ComponentStyle,
    fontStyle: k_skin_font,
    startHats: true,
  });
}

export interface BlockEditorOptions {
  board: BoardText | null;
  locale: UiLocale;
  skin: SkinId;
  mode: Mode;
  toolbox: string;
  /** Called with each newly generated sketch, or with the failure. */
  onCode: (result: { code: string } | { error: string }) => void;
}

/**
 * The three program blocks of a project that holds no blocks yet, undeletable. Each has its type as its
 * id, so that every opening of such a project makes the same blocks: a kept copy of it, such as the last
 * working version of a project uploaded before it was ever saved, is compared block by block by id and
 * would otherwise find them all replaced.
 */
export function newProgramBlocks(workspace: Blockly.Workspace): Blockly.Block[] {
  return k_top_block_types.map((type) => {
    const block = workspace.newBlock(type, type);
    block.setDeletable(false);
    return block;
  });
}

export class BlockEditor {
  readonly workspace: Blockly.WorkspaceSvg;
  /** The board the generator and the preview worker take; the pin lists take its text. */
  private board: BoardText | null;
  private readonly scheduler: RegenerationScheduler;
  private readonly options: BlockEditorOptions;
  private lastCode = '';
  private readonly preview: PreviewWorkerClient;
  private readonly repaint: BlockRepaint;
  private readonly restoreFocusScroll: () => void;
  private readonly releaseImageLoads: () => void;
  private readonly stopProgramSpacing: () => void;
  private readonly culling: ViewCulling;
  private prefetchTimer: ReturnType<typeof setTimeout> | null = null;
  /** The finished-loading events of this editor's own loads, which mark and seed before firing them. */
  private readonly ownFinishedLoading = new WeakSet<Blockly.Events.Abstract>();
  /** The regeneration under way: settles once its code is delivered, or a newer one took over. */
  private generation: Promise<void> = Promise.resolve();
  /** Where the last code came from: the preview worker or the page's own thread. */
  lastSource: 'worker' | 'page' = 'page';

  constructor(container: HTMLElement, options: BlockEditorOptions) {
    this.options = options;
    this.board = options.board;
    applyBlockLanguage(options.locale);
    registerBlockCatalogue();
    install_neighbour_bump();
    install_connection_search();
    install_drag_layer_motion();
    activePinOptions().activate(text_of_board(this.board));
    this.workspace = Blockly.inject(container, {
      renderer: 'thrasos',
      toolbox: options.toolbox,
      media: '/blockly/media/',
      theme: skinTheme(options.skin, options.mode),
      grid: { spacing: 24, length: 1.5, colour: '#cbd8e6', snap: true },
      zoom: { controls: true, wheel: true, startScale: 1, maxScale: 3, minScale: 0.3, scaleSpeed: 1.2 },
      trashcan: true,
      move: { scrollbars: true, drag: true, wheel: false },
      plugins: { flyoutsVerticalToolbox: CompactFlyout },
    });
    this.workspace.registerToolboxCategoryCallback('ZARN_FUNCTIONS', () =>
      functionCategoryContents().map((entry) => ({ kind: 'block', ...toolboxBlockState(entry) }) as Blockly.utils.toolbox.FlyoutItemInfo),
    );
    const generators = () => createBoardGenerator(this.board).forBlock as Record<string, unknown>;
    this.preview = new PreviewWorkerClient(takeSnapshot(generators()), generators);
    this.scheduler = create_regeneration_scheduler(() => this.regenerate(), { isDragging: () => this.workspace.isDragging() });
    this.repaint = new BlockRepaint(this.workspace, options.skin);
    this.culling = new ViewCulling(
      this.workspace,
      translator(options.locale)('editor:blockEditor.overview'),
    );
    this.workspace.addChangeListener((event) => this.onChange(event));
    this.restoreFocusScroll = keep_view_after_pointer_focus(this.workspace);
    this.releaseImageLoads = keep_image_loads_in_workspace(this.workspace);
    this.stopProgramSpacing = keep_program_stacks_apart(this.workspace, k_top_block_types);
  }

  /**
   * Loads a workspace state (library JSON) without recursing along statement chains; an empty or
   * missing state starts the three program blocks.
   */
  load(state: Record<string, unknown> | null): void {
    Blockly.Events.disable();
    try {
      this.clear();
      if (state && Object.keys(state).length > 0) loadWorkspace(state, this.workspace);
      else this.addTopBlocks();
    } finally {
      Blockly.Events.enable();
    }
    this.preview.seed(this.workspace);
    this.markBlocks();
    this.repaint.repaintAll();
    this.culling.refresh();
    this.regenerate();
  }

  /**
   * Loads a state of 2000 block states or more stack by stack, yielding to the page between
   * stacks so that progress shows and the load can be cancelled; smaller states (or a replaced
   * block serializer, whose format is unknown here) load in one step.
   */
  async loadProgressively(state: Record<string, unknown>, options: LoadOptions = {}): Promise<{ progressive: boolean; blocks: number }> {
    const total = count_blocks(state);
    const serializers = (Blockly.registry.getAllItems(Blockly.registry.Type.SERIALIZER, true) ?? {}) as Record<string, Blockly.serialization.ISerializer>;
    const blocks = (state.blocks as { blocks?: unknown } | undefined)?.blocks;
    if (total < k_progressive_threshold || !Array.isArray(blocks) || serializers.blocks?.constructor !== Blockly.serialization.blocks.BlockSerializer) {
      this.load(state);
      return { progressive: false, blocks: total };
    }
    const check = () => {
      if (options.signal?.aborted || (options.isCurrent && !options.isCurrent())) throw new LoadCancelled();
    };
    const step = (work: () => void) => {
      check();
      const undo = Blockly.Events.getRecordUndo();
      Blockly.Events.disable();
      Blockly.Events.setRecordUndo(false);
      try {
        work();
      } finally {
        Blockly.Events.setRecordUndo(undo);
        Blockly.Events.enable();
      }
    };
    const ordered = Object.entries(serializers).sort(([, a], [, b]) => b.priority - a.priority);
    // The worker makes the code of the stored state while the page puts the blocks in.
    this.preview.prefetchLoad(this.workspace, this.board, this.options.locale, state);
    Blockly.utils.dom.startTextWidthCache();
    this.workspace.setResizesEnabled(false);
    const stacks = blocks as Blockly.serialization.blocks.State[];
    this.culling.beginBulkLoad(stacks.map(({ x, y }) => ({ x: x ?? 0, y: y ?? 0 })));
    // Between the steps the page draws what was queued and bumps it from the stacks whose connections
    // it tracks by then: held, every stack stays where the state puts it, as in a one-step load.
    const releaseBumps = hold_bumps(this.workspace);
    try {
      step(() => {
        this.takeDrawingsOffPage();
        for (const [, serializer] of [...ordered].reverse()) serializer.clear(this.workspace);
        for (const [name, serializer] of ordered) if (name !== 'blocks' && state[name] !== undefined) serializer.load(state[name] as never, this.workspace);
      });
      let completed = 0;
      let sliceStart = performance.now();
      let slice = k_min_slice_ms;
      const fonts: LoadFonts = new Map();
      for (const stack of stacks) {
        let firstScreen = false;
        step(() => (firstScreen = this.culling.stageLoadedStack(appendStack(stack, this.workspace, fonts) as Blockly.BlockSvg)));
        completed += count_blocks({ blocks: { blocks: [stack] } });
        options.onProgress?.({ completed, total, phase: 'blocks' });
        // Between stacks only: after the last one the load ends at once; the first screen is drawn as soon as it
        // is in, and input that waits is taken at once.
        const forInput = completed < total && input_pending();
        if (completed < total && (firstScreen || forInput || performance.now() - sliceStart >= slice)) {
          const paused = performance.now();
          await yield_to_page();
          sliceStart = performance.now();
          slice = load_slice_ms(sliceStart - paused, forInput);
        }
      }
    } finally {
      Blockly.renderManagement.triggerQueuedRenders(this.workspace);
      releaseBumps();
      this.workspace.setResizesEnabled(true);
      Blockly.utils.dom.stopTextWidthCache();
      this.culling.endBulkLoad();
    }
    check();
    const finished = new (Blockly.Events.get(Blockly.Events.FINISHED_LOADING))(this.workspace);
    this.ownFinishedLoading.add(finished);
    Blockly.Events.fire(finished);
    // Listeners hear that event only later; the preview worker needs the loaded blocks now, and the
    // blocks are marked now, so that the event finds both done.
    this.preview.seed(this.workspace);
    this.markBlocks();
    this.regenerate();
    return { progressive: true, blocks: total };
  }

  /** Loads Blockly XML of older projects. */
  loadXml(text: string): void {
    Blockly.Events.disable();
    try {
      this.clear();
      Blockly.Xml.domToWorkspace(Blockly.utils.xml.textToDom(text), this.workspace);
    } finally {
      Blockly.Events.enable();
    }
    this.preview.seed(this.workspace);
    this.markBlocks();
    this.repaint.repaintAll();
    this.culling.refresh();
    this.regenerate();
  }

  /** The library's workspace state, saved without recursing along statement chains. */
  save(): Record<string, unknown> {
    return saveWorkspace(this.workspace);
  }

  /** Switches board: pin dropdowns, generator context and, after 50 ms, the toolbox. */
  setBoard(board: BoardText | null, toolbox: string, pins?: readonly [string, string][]): void {
    this.board = board;
    activePinOptions().activate(text_of_board(board), pins);
    setTimeout(() => {
      try {
        Blockly.hideChaff();
        this.workspace.getToolbox()?.clearSelection();
        this.workspace.updateToolbox(toolbox);
      } catch (error) {
        console.error('[Workspace] Failed to update toolbox', error);
      }
    }, 50);
    this.scheduler.schedule();
  }

  setTheme(skin: SkinId, mode: Mode): void {
    try {
      this.workspace.setTheme(skinTheme(skin, mode));
      this.repaint.setSkin(skin);
    } catch (error) {
      console.error('Failed to apply Blockly theme', error);
    }
  }

  /** The sketch for the current blocks, generated now. */
  generate(): string {
    return createBoardGenerator(this.board).workspaceToCode(this.workspace);
  }

  code(): string {
    return this.lastCode;
  }

  /** Runs a pending regeneration at once (tests and saves want the current code). */
  flush(): void {
    this.scheduler.flush();
  }

  /** Settles once the code of the blocks as they are now has been delivered (the worker may still be making it). */
  async codeReady(): Promise<void> {
    let awaited: Promise<void>;
    do {
      awaited = this.generation;
      await awaited;
    } while (awaited !== this.generation);
  }

  dispose(): void {
    if (this.prefetchTimer !== null) clearTimeout(this.prefetchTimer);
    this.scheduler.dispose();
    this.preview.dispose();
    this.repaint.dispose();
    this.culling.dispose();
    this.restoreFocusScroll();
    this.releaseImageLoads();
    this.stopProgramSpacing();
    if (Blockly.getMainWorkspace() === this.workspace) Blockly.common.setMainWorkspace(null as unknown as Blockly.Workspace);
    this.takeDrawingsOffPage();
    // Nothing hears this editor any more, so its blocks go without delete events: each would save its
    // stack with everything below it, recursing down a long chain further than the page's stack reaches.
    Blockly.Events.disable();
    try {
      this.workspace.dispose();
    } finally {
      Blockly.Events.enable();
    }
  }

  /**
   * Takes every stack's drawing off the page in one piece. The library disposes a block after the blocks
   * below it, each drawing removed from the one it is nested in: on the page each of those removals walks
   * up the chain above it, and a long chain pays that once per block instead of once.
   */
  private takeDrawingsOffPage(): void {
    for (const block of this.workspace.getTopBlocks(false)) block.getSvgRoot().remove();
  }

  /** Removes every block, as the library's clear does, with their drawings off the page first. */
  clear(): void {
    this.takeDrawingsOffPage();
    this.workspace.clear();
  }

  private regenerate(): void {
    if (this.workspace.getAllBlocks(false).length >= k_worker_threshold) {
      this.generation = this.preview.request(this.workspace, this.board, this.options.locale).then(({ current, code }) => {
        if (!current) return;
        if (code === null) this.generateHere();
        else this.deliver(code, 'worker');
      });
      return;
    }
    this.generation = Promise.resolve();
    this.generateHere();
  }

  /** Starts the worker once for the events fired together (a paste fires one per block). */
  private prefetchSoon(): void {
    if (this.prefetchTimer !== null) return;
    this.prefetchTimer = setTimeout(() => {
      this.prefetchTimer = null;
      if (this.scheduler.pending()) this.preview.prefetch(this.workspace, this.board, this.options.locale);
    });
  }

  private deliver(code: string, source: 'worker' | 'page'): void {
    this.lastCode = code;
    this.lastSource = source;
    this.options.onCode({ code });
  }

  private generateHere(): void {
    try {
      this.deliver(this.generate(), 'page');
    } catch (error) {
      console.error('[Blockly] Code preview failed', error);
      this.options.onCode({ error: error instanceof Error ? error.message : String(error) });
    }
  }

  private addTopBlocks(): void {
    const [definitions, setup, loop] = newProgramBlocks(this.workspace).map((block) => {
      const svg = block as Blockly.BlockSvg;
      svg.initSvg();
      svg.render();
      return svg;
    });
    const row = k_program_top + definitions.getHeightWidth().height + k_program_gap;
    definitions.moveBy(k_program_left, k_program_top);
    setup.moveBy(k_program_left, row);
    loop.moveBy(k_loop_left, row);
  }

  private onChange(event: Blockly.Events.Abstract): void {
    if (this.workspace.isFlyout) return;
    this.repaint.onEvent(event);
    if (this.ownFinishedLoading.has(event)) return;
    if (k_marking_events.has(event.type)) this.markBlocks();
    if (event.type === Blockly.Events.FINISHED_LOADING) this.preview.seed(this.workspace);
    if (!k_not_edits.has(event.type) && !event.isUiEvent) {
      this.preview.invalidate(event, this.workspace);
      this.scheduler.schedule();
      this.prefetchSoon();
    }
  }

  /** One program block of a kind cannot be deleted; loose blocks of a structured workspace are greyed. */
  markBlocks(): void {
    const blocks = this.workspace.getAllBlocks(false);
    for (const type of k_top_block_types) {
      const ofType = blocks.filter((block) => block.type === type);
      for (const block of ofType) block.setDeletable(ofType.length > 1);
    }
    const structured = blocks.some((block) => !block.getParent() && k_structure_block_types.has(block.type));
    const dragging = this.workspace.isDragging();
    for (const block of blocks) {
      const loose = structured && !dragging && !block.getParent() && !canStandAlone(block);
      if (loose) block.addClass(k_orphan_class);
      else block.removeClass(k_orphan_class);
    }
  }
}
