// Finding blocks by name: the toolbox search field (results in the toolbox flyout) and the block
// dock, a bar over the workspace (logic, pinned sources, recent blocks, search) whose popover
// (also Ctrl+K or Cmd+K) places the chosen block in view and selects it; "+" buttons at the open
// connections of the selected block open it restricted to the blocks that fit there.
import { useTranslation } from 'react-i18next';
import * as Blockly from 'blockly/core';
import {
  useEffect,
  useMemo,
  useRef,
  useState,
  type CSSProperties,
  type Dispatch,
  type SetStateAction,
  type KeyboardEvent,
  type MouseEvent,
  type PointerEvent as ReactPointerEvent,
  type ReactNode,
  type RefObject,
} from 'react';
import { flushSync } from 'react-dom';
import { createFromEntry, k_catalog_event, type BlockCatalog } from '../../blocks/editor/block_catalogue';
import { displayName } from '../../blocks/catalogue/display_names';
import {
  compatibleTypes,
  connectAtTarget,
  connectionProfiles,
  endPoint,
  insertPoints,
  launcherPlace,
  menuPlace,
  placeInArea,
  type ConnectionProfile,
  type InsertPoint,
} from '../../blocks/editor/quick_insert';
import type { BlockEditor } from '../../blocks/editor/block_editor';
import { BlockPreviews } from '../../blocks/editor/block_previews';
import { translateBlockText } from '../../blocks/language/block_language';
import type { UiLocale } from '../../core/locale/locale';
import {
  k_dock_preferences_key,
  pin_label,
  pinned_source_of,
  read_dock_preferences,
  record_recent,
  search_blocks,
  toggle_pin,
  type CatalogEntry,
  type DockPreferences,
  type DockSource,
} from '../../core/search/block_search';
import { DialogFrame } from '../../components/dialog_frame';
import { k_dialog_primary } from '../../components/dialog_focus';
import { useMenuKeys } from '../../components/popover';
import { is_english, translator, type Translate } from '../../i18n/i18n';
import { read_setting, write_setting } from '../../storage';
import { useTheme } from '../../theme';
import type { SkinId } from '../../core/workspace/skins';

const published = () => (window as unknown as { ZARN_BLOCK_CATALOG?: BlockCatalog }).ZARN_BLOCK_CATALOG ?? null;

function useCatalog(): BlockCatalog | null {
  const [catalog, setCatalog] = useState<BlockCatalog | null>(published);
  useEffect(() => {
    const take = (event: Event) => setCatalog((event as CustomEvent<BlockCatalog>).detail);
    window.addEventListener(k_catalog_event, take);
    // The workspace may have published before this listener existed.
    setCatalog(published());
    return () => window.removeEventListener(k_catalog_event, take);
  }, []);
  return catalog;
}

export function caption_of(entry: CatalogEntry, locale: UiLocale): string {
  return entry.captions?.[locale] ?? translateBlockText(entry.display_name ?? entry.type, locale);
}

/**
 * The name a block type goes by in the page's language: its caption in the catalogue, else its short
 * name (a pin or value a toolbox block holds), else its type.
 */
export function useBlockCaption(): (type: string) => string {
  const catalog = useCatalog();
  const { i18n } = useTranslation();
  const isEnglish = is_english(i18n.language);
  const locale: UiLocale = isEnglish ? 'en-US' : 'zh-CN';
  return (type) => {
    const entry = catalog?.blocks.find((candidate) => candidate.type === type);
    return entry ? caption_of(entry, locale) : (displayName(type, locale) ?? type);
  };
}

function source_of(entry: CatalogEntry, locale: UiLocale): string {
  return entry.category || entry.library_id || translator(locale)('editor:blockSearch.allBlocks');
}

/** The search field over the toolbox: results fill the toolbox flyout. */
export function ToolboxSearch({ editor, locale, disabled }: { editor: BlockEditor | null; locale: UiLocale; disabled: boolean }) {
  const { t } = useTranslation();
  const catalog = useCatalog();
  const [text, setText] = useState('');
  const [count, setCount] = useState<number | null>(null);

  useEffect(() => {
    if (!editor || disabled) return;
    const host = editor.workspace.getInjectionDiv();
    const timer = setTimeout(() => {
      const flyout = editor.workspace.getToolbox()?.getFlyout();
      const query = text.trim();
      if (query === '') {
        host.classList.remove('zarn-block-search-active');
        setCount(null);
        return;
      }
      const results = search_blocks(catalog?.blocks ?? [], { query, locale, limit: 60 });
      const contents: Blockly.utils.toolbox.FlyoutItemInfoArray = results.length
        ? results.flatMap((entry) => [
            { kind: 'label', text: t('editor:blockSearch.source', { sourceOf: source_of(entry, locale) }), 'web-class': 'zarn-search-source-label' },
            entry.xml_template ? { kind: 'block', blockxml: entry.xml_template, gap: 18 } : { kind: 'block', type: entry.type, gap: 18 },
          ])
        : [{ kind: 'label', text: t('editor:blockSearch.noMatchingBlocks') }];
      editor.workspace.getToolbox()?.clearSelection();
      flyout?.show(contents);
      host.classList.add('zarn-block-search-active');
      setCount(results.length);
    }, 60);
    return () => clearTimeout(timer);
  }, [text, catalog, editor, locale, disabled, t]);

  // The field lies within the toolbox's column, so that it covers none of the canvas's blocks.
  const box = useRef<HTMLDivElement>(null);
  const [column, setColumn] = useState<{ left: number; width: number } | null>(null);
  useEffect(() => {
    const toolbox = editor?.workspace.getInjectionDiv().querySelector<HTMLElement>('.blocklyToolbox');
    if (!toolbox || disabled) return;
    const measure = () => {
      const parent = box.current?.offsetParent?.getBoundingClientRect();
      const own = toolbox.getBoundingClientRect();
      if (parent && own.width > 0) setColumn({ left: own.left - parent.left + 4, width: own.width - 8 });
    };
    const observer = new ResizeObserver(measure);
    observer.observe(toolbox);
    if (box.current?.offsetParent) observer.observe(box.current.offsetParent);
    measure();
    return () => observer.disconnect();
  }, [editor, disabled]);

  if (disabled) return null;
  const clear = () => {
    setText('');
    editor?.workspace.getToolbox()?.getFlyout()?.hide();
  };
  return (
    <div ref={box} className="toolbox-search" data-zarn-role="toolbox-search" style={column ? { left: column.left, width: column.width } : undefined}>
      <input
        type="search"
        value={text}
        placeholder={t('editor:blockSearch.searchBlocks')}
        aria-label={count === null ? t('editor:blockSearch.searchBlocks') : t('editor:blockSearch.foundBlocks', { countValue: count })}
        onChange={(event) => setText(event.target.value)}
        onKeyDown={(event) => {
          if (event.key === 'Escape') {
            clear();
            (event.target as HTMLInputElement).blur();
          }
        }}
      />
      {text && (
        <button type="button" className="icon-button" title={t('editor:blockSearch.clearSearch')} onClick={clear}>
          ×
        </button>
      )}
    </div>
  );
}

interface PlacedTargets {
  points: { point: InsertPoint; left: number; top: number }[];
  launcher: { left: number; top: number };
  area: { width: number; height: number };
}

function workspace_to_area(workspace: Blockly.WorkspaceSvg, area: HTMLElement, x: number, y: number) {
  const screen = Blockly.utils.svgMath.wsToScreenCoordinates(workspace, new Blockly.utils.Coordinate(x, y));
  const box = area.getBoundingClientRect();
  return { left: screen.x - box.left, top: screen.y - box.top };
}

function area_to_workspace(workspace: Blockly.WorkspaceSvg, area: HTMLElement | null | undefined, at: { x: number; y: number }): Blockly.utils.Coordinate {
  if (!area || !workspace.getParentSvg().getScreenCTM()) return new Blockly.utils.Coordinate(80, 80);
  const box = area.getBoundingClientRect();
  return Blockly.utils.svgMath.screenToWsCoordinates(workspace, new Blockly.utils.Coordinate(box.left + at.x, box.top + at.y));
}

// How far a press on a result moves before it is a drag rather than a click.
const k_drag_start_px = 6;

/** The span of the editor area that the toolbox and an open flyout leave free: its left edge and width. */
function free_span(workspace: Blockly.WorkspaceSvg, area: HTMLElement): { taken: number; width: number } {
  const toolbox = workspace.getToolbox();
  const flyout = toolbox?.getFlyout();
  const taken = (toolbox?.getWidth() ?? 0) + (flyout?.isVisible() ? flyout.getWidth() : 0);
  return { taken, width: Math.max(0, area.clientWidth - taken) };
}

/** The centre of the free editor area, where a block with no place to connect goes. */
function view_centre(workspace: Blockly.WorkspaceSvg, area: HTMLElement | null | undefined): { x: number; y: number } {
  if (!area) return { x: 0, y: 0 };
  const { taken, width } = free_span(workspace, area);
  return { x: taken + width / 2, y: area.clientHeight / 2 };
}

/** The selected block of this workspace, if one is. */
function selected_block(workspace: Blockly.WorkspaceSvg): Blockly.BlockSvg | null {
  const selected = Blockly.getSelected();
  return selected instanceof Blockly.BlockSvg && selected.workspace === workspace && !selected.isInFlyout ? selected : null;
}

/** The top block after the stack `block` is in, top to bottom as the workspace orders them. */
function next_stack(block: Blockly.BlockSvg): Blockly.BlockSvg | null {
  const stacks = block.workspace.getTopBlocks(true);
  return stacks[stacks.indexOf(block.getRootBlock()) + 1] ?? null;
}

/** Whether a key is a plain Tab, forward or (with `backwards`) back. */
function plain_tab(event: { key: string; shiftKey: boolean; ctrlKey: boolean; altKey: boolean; metaKey: boolean }, backwards: boolean): boolean {
  return event.key === 'Tab' && event.shiftKey === backwards && !event.ctrlKey && !event.altKey && !event.metaKey;
}

/** The open connections of `selected`, placed in the editor area. */
function placed_targets(workspace: Blockly.WorkspaceSvg, area: HTMLElement, selected: Blockly.BlockSvg, locale: UiLocale): PlacedTargets {
  const size = { width: area.clientWidth, height: area.clientHeight };
  const points = insertPoints(selected, locale).flatMap((point) => {
    const spot = workspace_to_area(workspace, area, point.connection.x, point.connection.y);
    const placed = placeInArea(spot.left, spot.top, size);
    return placed ? [{ point, ...placed }] : [];
  });
  const bounds = selected.getBoundingRectangle();
  const corner = workspace_to_area(workspace, area, bounds.right, bounds.top);
  const height = (bounds.bottom - bounds.top) * workspace.scale;
  return { points, launcher: launcherPlace({ right: corner.left, top: corner.top, height }, size), area: size };
}

/** The menu of the selected block's open connections: it takes the keyboard as every menu does. */
function TargetMenu({ style, opener, close, children }: { style: CSSProperties; opener: RefObject<HTMLButtonElement | null>; close: () => void; children: ReactNode }) {
  const panel = useRef<HTMLDivElement>(null);
  const keys = useMenuKeys(panel, close, opener);
  return (
    <div ref={panel} className="insert-target-menu" role="menu" data-zarn-role="insert-target-menu" style={style} tabIndex={-1} onKeyDown={keys}>
      {children}
    </div>
  );
}

/** The block dock: its bar over the workspace and the popover that inserts blocks. */
/**
 * The "+" buttons of the selected block, placed over the editor area, kept up to date as the view and the
 * blocks change. Tab from the selected block goes to its buttons.
 */
function usePlusTargets(
  editor: BlockEditor | null,
  disabled: boolean,
  locale: UiLocale,
  barRef: RefObject<HTMLDivElement | null>,
  plusLayer: RefObject<HTMLDivElement | null>,
  owner: RefObject<Blockly.BlockSvg | null>,
): PlacedTargets | null {
  const [targets, setTargets] = useState<PlacedTargets | null>(null);
  useEffect(() => {
    const area = barRef.current?.parentElement;
    const workspace = editor?.workspace;
    if (!workspace || !area || disabled) {
      setTargets(null);
      return;
    }
    let frame = 0;
    const refresh = () => {
      frame = 0;
      const kept = owner.current && !owner.current.isDeadOrDying() && plusLayer.current?.contains(document.activeElement) ? owner.current : null;
      owner.current = selected_block(workspace) ?? kept;
      setTargets(owner.current ? placed_targets(workspace, area, owner.current, locale) : null);
    };
    const schedule = () => {
      if (!frame) frame = requestAnimationFrame(refresh);
    };
    const k_events: string[] = [
      Blockly.Events.SELECTED,
      Blockly.Events.VIEWPORT_CHANGE,
      Blockly.Events.TOOLBOX_ITEM_SELECT,
      Blockly.Events.BLOCK_CREATE,
      Blockly.Events.BLOCK_MOVE,
      Blockly.Events.BLOCK_CHANGE,
      Blockly.Events.BLOCK_DELETE,
    ];
    const onChange = (event: Blockly.Events.Abstract) => {
      if (k_events.includes(event.type)) schedule();
    };
    const resize = new ResizeObserver(schedule);
    resize.observe(area);
    const svg = workspace.getParentSvg();
    resize.observe(svg);
    window.addEventListener('resize', schedule);
    workspace.addChangeListener(onChange);
    // Tab from the selected block goes to its "+" buttons, and from a block without any to the next
    // stack; the buttons go when the focus leaves them.
    const fromBlock = (event: globalThis.KeyboardEvent) => {
      const block = selected_block(workspace);
      if (!plain_tab(event, false) || !block || Blockly.getFocusManager().getFocusedNode() !== block) return;
      // A block selected a moment ago may still show the buttons of the one before.
      if (owner.current !== block) flushSync(refresh);
      const first = plusLayer.current?.querySelector('button');
      const next = first ? null : next_stack(block);
      if (!first && !next) return;
      event.preventDefault();
      event.stopPropagation();
      if (first) first.focus();
      else if (next) Blockly.getFocusManager().focusNode(next);
    };
    const injection = workspace.getInjectionDiv();
    injection.addEventListener('keydown', fromBlock, true);
    const layer = plusLayer.current;
    layer?.addEventListener('focusout', schedule);
    schedule();
    return () => {
      cancelAnimationFrame(frame);
      resize.disconnect();
      window.removeEventListener('resize', schedule);
      workspace.removeChangeListener(onChange);
      injection.removeEventListener('keydown', fromBlock, true);
      layer?.removeEventListener('focusout', schedule);
    };
  }, [editor, disabled, locale]);
  return targets;
}

/**
 * The bar centres over the editor area that the toolbox and an open flyout leave free, clear of the
 * commands in the top right corner (the assistant, the mode tabs) on both sides; where its commands do
 * not fit there, it takes the row below the corner, clear of the canvas's zoom controls, and wraps.
 */
function useDockPlacement(editor: BlockEditor | null, disabled: boolean, barRef: RefObject<HTMLDivElement | null>) {
  useEffect(() => {
    const workspace = editor?.workspace;
    const area = barRef.current?.parentElement;
    if (!workspace || !area) return;
    let frame = 0;
    const shown = { offset: NaN, width: NaN, room: NaN, top: NaN };
    const place = () => {
      frame = 0;
      const bar = barRef.current;
      if (!bar) return;
      const { taken, width } = free_span(workspace, area);
      const offset = taken + width / 2 - area.clientWidth / 2;
      const right = area.getBoundingClientRect().right;
      const corner = area.querySelector('.stage-corner')?.getBoundingClientRect();
      // The canvas's own controls (zoom, trashcan) place themselves along its right edge.
      const origin = workspace.getParentSvg().getBoundingClientRect().left;
      const controls = workspace
        .getComponentManager()
        .getComponents<Blockly.IPositionable>(Blockly.ComponentManager.Capability.POSITIONABLE, false)
        .flatMap((control) => control.getBoundingRectangle() ?? []);
      const k_gap = 8;
      const style = getComputedStyle(bar);
      const commands = [...bar.children].reduce((sum, child) => sum + (child as HTMLElement).offsetWidth, 0);
      const natural = commands + Math.max(0, bar.children.length - 1) * parseFloat(style.columnGap) + bar.offsetWidth - bar.clientWidth + parseFloat(style.paddingLeft) + parseFloat(style.paddingRight);
      const beside = corner ? right - corner.left + k_gap : k_gap;
      const fits = natural <= width - 2 * beside;
      const room = fits ? beside : Math.max(k_gap, ...controls.map((control) => right - (origin + control.left) + k_gap));
      const top = fits || !corner ? k_gap : corner.bottom - area.getBoundingClientRect().top + k_gap;
      if ([offset - shown.offset, width - shown.width, room - shown.room, top - shown.top].every((change) => Math.abs(change) < 0.5)) return;
      Object.assign(shown, { offset, width, room, top });
      bar.style.setProperty('--zarn-block-dock-center-offset', `${offset}px`);
      bar.style.setProperty('--zarn-block-dock-available-width', `${width}px`);
      bar.style.setProperty('--zarn-block-dock-side-room', `${room}px`);
      bar.style.setProperty('--zarn-block-dock-top', `${top}px`);
    };
    const schedule = () => {
      if (!frame) frame = requestAnimationFrame(place);
    };
    const resize = new ResizeObserver(schedule);
    resize.observe(area);
    const corner = area.querySelector('.stage-corner');
    if (corner) resize.observe(corner);
    if (barRef.current) resize.observe(barRef.current);
    workspace.addChangeListener(schedule);
    schedule();
    return () => {
      cancelAnimationFrame(frame);
      resize.disconnect();
      workspace.removeChangeListener(schedule);
    };
  }, [editor, disabled]);
}

/** Previews of the listed blocks from a hidden workspace drawn like the editor; rebuilt with the editor and its theme. */
function useBlockPreviews(
  editor: BlockEditor | null,
  disabled: boolean,
  skin: SkinId,
  barRef: RefObject<HTMLDivElement | null>,
  source: DockSource | null,
  results: CatalogEntry[],
  locale: UiLocale,
): Record<string, string | null> {
  const { resolvedTheme } = useTheme();
  const previews = useRef<BlockPreviews | null>(null);
  const [drawn, setDrawn] = useState<Record<string, string | null>>({});
  useEffect(() => {
    const area = barRef.current?.parentElement;
    if (!editor || disabled || !area) return;
    const made = new BlockPreviews(area, editor.workspace, skin, editor.workspace.getRenderer().getClassName().replace(/-renderer$/, ''));
    previews.current = made;
    setDrawn({});
    return () => {
      previews.current = null;
      made.dispose();
    };
  }, [editor, disabled, resolvedTheme, skin]);
  const listedTypes = results.map((entry) => entry.type).join(' ');
  useEffect(() => {
    if (!source || !previews.current) return;
    const frame = requestAnimationFrame(() => {
      const made = previews.current;
      if (!made) return;
      setDrawn(Object.fromEntries(results.map((entry) => [entry.type, made.preview(entry, locale)])));
    });
    return () => cancelAnimationFrame(frame);
    // The listed types stand for the results, which are made afresh on every render.
  }, [source, listedTypes, locale, resolvedTheme, skin]);
  return drawn;
}

/** The insert menu closes on Escape and on a press outside it and its launcher. */
function useMenuDismiss(menuOpen: boolean, close: () => void) {
  useEffect(() => {
    if (!menuOpen) return;
    const onKey = (event: globalThis.KeyboardEvent) => {
      if (event.key === 'Escape') close();
    };
    const onPress = (event: PointerEvent) => {
      const inside = (event.target as Element | null)?.closest?.('[data-zarn-role="insert-target-menu"], [data-zarn-role="insert-launcher"]');
      if (!inside) close();
    };
    window.addEventListener('keydown', onKey, true);
    window.addEventListener('pointerdown', onPress, true);
    return () => {
      window.removeEventListener('keydown', onKey, true);
      window.removeEventListener('pointerdown', onPress, true);
    };
  }, [menuOpen]);
}

/** The "+" buttons at the selected block's open connections, and the menu of them where there are several. */
function PlusButtons({
  targets,
  layer: plusLayer,
  owner,
  launcher: launcherRef,
  menuOpen,
  setMenuOpen,
  open,
}: {
  targets: PlacedTargets | null;
  layer: RefObject<HTMLDivElement | null>;
  owner: RefObject<Blockly.BlockSvg | null>;
  launcher: RefObject<HTMLButtonElement | null>;
  menuOpen: boolean;
  setMenuOpen: Dispatch<SetStateAction<boolean>>;
  open: (next: DockSource, at?: InsertPoint | null) => void;
}) {
  const { t } = useTranslation();
  // The buttons keep the focus where it is: moving it would unselect the block they belong to.
  const keep_focus = (event: MouseEvent) => event.preventDefault();
  const kind_label = (kind: InsertPoint['kind']) => (kind === 'value' ? t('editor:blockSearch.value') : t('editor:blockSearch.statement'));
  // Shift+Tab from the first "+" goes back to the block it belongs to, Tab from the last on to the next
  // stack: the keyboard walks the stacks and the "+" buttons of each block it selects.
  const walk_on = (event: KeyboardEvent<HTMLDivElement>) => {
    const block = owner.current;
    const buttons = [...(plusLayer.current?.querySelectorAll<HTMLButtonElement>(':scope > button') ?? [])];
    if (event.defaultPrevented || !block || block.isDeadOrDying()) return;
    const to = plain_tab(event, true) && event.target === buttons[0] ? block : plain_tab(event, false) && event.target === buttons.at(-1) ? next_stack(block) : null;
    if (!to) return;
    event.preventDefault();
    Blockly.getFocusManager().focusNode(to);
  };
  return (
    <div ref={plusLayer} className="dock-targets" data-zarn-role="insert-targets" onKeyDown={walk_on}>
      {targets && targets.points.length === 1 && (
        <button
          type="button"
          className="dock-plus"
          data-zarn-role="insert-target"
          onMouseDown={keep_focus}
          style={{ left: targets.points[0].left, top: targets.points[0].top }}
          title={t('editor:blockSearch.onlyBlocksThatFit', { label: targets.points[0].point.label })}
          onClick={() => open({ kind: 'all' }, targets.points[0].point)}
        >
          +
        </button>
      )}
      {targets && targets.points.length > 1 && (
        <button
          ref={launcherRef}
          type="button"
          className="dock-plus"
          data-zarn-role="insert-launcher"
          onMouseDown={keep_focus}
          aria-haspopup="menu"
          aria-expanded={menuOpen}
          style={{ left: targets.launcher.left, top: targets.launcher.top }}
          title={t('editor:blockSearch.insertAt')}
          onClick={() => setMenuOpen((shown) => !shown)}
        >
          +
        </button>
      )}
      {targets && menuOpen && targets.points.length > 1 && (
        <TargetMenu style={menuPlace(targets.launcher, targets.points.length, targets.area)} opener={launcherRef} close={() => setMenuOpen(false)}>
          <strong>{t('editor:blockSearch.insertAt')}</strong>
          {targets.points.map(({ point }) => (
            <button type="button" role="menuitem" key={point.id} className="button" onMouseDown={keep_focus} onClick={() => open({ kind: 'all' }, point)}>
              {point.label} <span className="muted">{kind_label(point.kind)}</span>
            </button>
          ))}
        </TargetMenu>
      )}
    </div>
  );
}

/** The dock's bar: logic, the pinned sources, recent blocks and the search. */
function DockBar({
  barRef,
  pins,
  entries,
  locale,
  open,
}: {
  barRef: RefObject<HTMLDivElement | null>;
  pins: DockPreferences['pins'];
  entries: CatalogEntry[];
  locale: UiLocale;
  open: (next: DockSource) => void;
}) {
  const { t } = useTranslation();
  const bar_label = (pin: DockPreferences['pins'][number]) => translateBlockText(pin_label(pin, entries), locale);

  return (
    <div ref={barRef} className="block-dock" role="toolbar" aria-label={t('editor:blockSearch.blockDock')} data-zarn-role="block-dock">
      <button type="button" className="button" onClick={() => open({ kind: 'logic' })}>
        {t('editor:blockSearch.logic')}
      </button>
      {pins.map((pin) => (
        <button type="button" className="button" key={pin.key} data-zarn-pin={pin.key} onClick={() => open({ kind: 'pin', pin })}>
          {bar_label(pin)}
        </button>
      ))}
      <button type="button" className="button" onClick={() => open({ kind: 'recent' })}>
        {t('editor:blockSearch.recent')}
      </button>
      <button type="button" className="button" title="Ctrl+K" onClick={() => open({ kind: 'all' })}>
        {t('editor:blockSearch.search')} <kbd>Ctrl+K</kbd>
      </button>
    </div>
  );
}

/** Where a chosen block goes, and what is told once it is in. */
interface InsertPlace {
  workspace: Blockly.WorkspaceSvg;
  locale: UiLocale;
  /** The chosen connection; else the end of the block selected when the search opened, else the view's centre. */
  target: InsertPoint | null;
  selected: Blockly.BlockSvg | null;
  profile: ConnectionProfile | undefined;
  area: HTMLElement | null | undefined;
  t: Translate;
  recent: (type: string) => void;
  notify: (text: string, kind: 'success' | 'error') => void;
  close: () => void;
}

/** Puts a block of the entry in as one undo step; a block that cannot be connected is taken out again. */
function insert_entry(entry: CatalogEntry, place: InsertPlace) {
  const { workspace, locale, selected, area, t, notify } = place;
  const label = caption_of(entry, locale);
  const group = Blockly.Events.getGroup();
  Blockly.Events.setGroup(true);
  let block: Blockly.BlockSvg | null = null;
  try {
    block = createFromEntry(workspace, entry);
    const at = place.target ?? (selected?.workspace === workspace && !selected.isDeadOrDying() ? endPoint(selected, place.profile, locale) : null);
    if (at) {
      const made = block;
      block = null; // Removed by the connection itself when it fails.
      connectAtTarget(workspace, made, at, locale);
      block = made;
    } else {
      block.moveTo(area_to_workspace(workspace, area, view_centre(workspace, area)));
    }
    const inserted = block;
    // Focus follows the new block, which makes it the selected one and scrolls all of it into view.
    requestAnimationFrame(() => Blockly.getFocusManager().focusNode(inserted));
    place.recent(entry.type);
    notify(t('editor:blockSearch.inserted', { label }), 'success');
    place.close();
  } catch (error) {
    block?.dispose(false);
    notify(error instanceof Error && error.message ? error.message : t('editor:blockSearch.failedToInsertBlock'), 'error');
  } finally {
    Blockly.Events.setGroup(group);
  }
}

/** A result dragged out of the list becomes a block under the pointer, dragged on as one from the toolbox is. */
function begin_drag(event: ReactPointerEvent<HTMLElement>, entry: CatalogEntry, workspace: Blockly.WorkspaceSvg, area: HTMLElement | null | undefined, close: () => void) {
  if (event.button !== 0 || (event.target as Element).closest('button')) return;
  const start = { x: event.clientX, y: event.clientY };
  let dragger: Blockly.dragging.Dragger | null = null;
  const move = (moved: PointerEvent) => {
    const delta = new Blockly.utils.Coordinate(moved.clientX - start.x, moved.clientY - start.y);
    if (!dragger) {
      if (Math.hypot(delta.x, delta.y) < k_drag_start_px || !area) return;
      // The creation and the drag are one undo step: the dragger keeps the group it finds.
      Blockly.Events.setGroup(true);
      const block = createFromEntry(workspace, entry);
      const box = area.getBoundingClientRect();
      block.moveTo(area_to_workspace(workspace, area, { x: start.x - box.left, y: start.y - box.top }));
      close();
      // Where the toolbox and the other drop targets lie now, as a drag begun on the canvas records them.
      workspace.recordDragTargets();
      dragger = new Blockly.dragging.Dragger(block, workspace);
      dragger.onDragStart(moved);
    }
    dragger.onDrag(moved, delta);
  };
  const up = (released: PointerEvent) => {
    window.removeEventListener('pointermove', move);
    window.removeEventListener('pointerup', up);
    dragger?.onDragEnd(released);
  };
  window.addEventListener('pointermove', move);
  window.addEventListener('pointerup', up);
}

/** The search popover: its field, and the blocks it finds with their previews, to insert, drag out or pin. */
function QuickInsert({
  editor,
  locale,
  title,
  target,
  field,
  query,
  setQuery,
  highlight,
  setHighlight,
  results,
  drawn,
  pins,
  onPin,
  onInsert,
  onDrag,
  close,
}: {
  editor: BlockEditor;
  locale: UiLocale;
  title: string;
  target: InsertPoint | null;
  field: RefObject<HTMLInputElement | null>;
  query: string;
  setQuery: (query: string) => void;
  highlight: number;
  setHighlight: Dispatch<SetStateAction<number>>;
  results: CatalogEntry[];
  drawn: Record<string, string | null>;
  pins: DockPreferences['pins'];
  onPin: (pin: DockPreferences['pins'][number]) => void;
  onInsert: (entry: CatalogEntry) => void;
  onDrag: (event: ReactPointerEvent<HTMLElement>, entry: CatalogEntry) => void;
  close: () => void;
}) {
  const { t } = useTranslation();
  const onKeyDown = (event: KeyboardEvent) => {
    if (event.key === 'ArrowDown') setHighlight((at) => Math.min(results.length - 1, at + 1));
    else if (event.key === 'ArrowUp') setHighlight((at) => Math.max(0, at - 1));
    else return;
    event.preventDefault();
  };
  // Closed any way, the popover gives the focus to the workspace it inserts into.
  const focus_workspace = () => {
    if (editor.workspace.rendered && editor.workspace.getInjectionDiv()?.isConnected) Blockly.getFocusManager().focusTree(editor.workspace);
  };

  return (
    <DialogFrame cancel={close} returnTo={focus_workspace} className="quick-insert" role="dialog" aria-label={t('editor:blockSearch.insertBlock')} data-zarn-role="quick-insert">
      <div className="quick-insert-head">
        <strong data-zarn-role="dock-source">{title}</strong>
        {target && <span className="muted">{t('editor:blockSearch.onlyBlocksThatFit2', { label: target.label })}</span>}
        <span className="muted">{t('editor:blockSearch.results', { length: results.length })}</span>
      </div>
      <input
        ref={field}
        value={query}
        placeholder={
          target
            ? t('editor:blockSearch.searchBlocksThatFit', { label: target.label })
            : t('editor:blockSearch.searchByChineseOrEnglish')
        }
        onChange={(event) => {
          setQuery(event.target.value);
          setHighlight(0);
        }}
        onKeyDown={onKeyDown}
      />
      {results.length === 0 ? (
        <p className="muted">
          {target ? t('editor:blockSearch.noMatchingBlockFitsHere') : t('editor:blockSearch.noMatchingBlocks2')}
        </p>
      ) : (
        <ul role="listbox">
          {results.map((entry, index) => {
            const pin = pinned_source_of(entry);
            const pinned = pins.some((known) => known.key === pin.key);
            const pin_text = translateBlockText(pin.label, locale);
            return (
              <li
                key={entry.type}
                role="option"
                aria-selected={index === highlight}
                {...(index === highlight ? k_dialog_primary : {})}
                data-zarn-block-type={entry.type}
                onMouseDown={(event) => event.preventDefault()}
                onPointerDown={(event) => onDrag(event, entry)}
                onClick={() => onInsert(entry)}
              >
                {drawn[entry.type] ? (
                  <span className="dock-preview" dangerouslySetInnerHTML={{ __html: drawn[entry.type]! }} />
                ) : (
                  <span className="dock-preview">{caption_of(entry, locale)}</span>
                )}
                <strong>{caption_of(entry, locale)}</strong> <span className="muted">{translateBlockText(source_of(entry, locale), locale)}</span>
                {index === highlight && <span className="muted"> {t('editor:blockSearch.enterToInsert')}</span>}
                <button
                  type="button"
                  className="icon-button dock-pin"
                  aria-pressed={pinned}
                  title={pinned ? t('editor:blockSearch.unpinFromTheDock') : t('editor:blockSearch.pinToTheDock', { pin_text })}
                  onClick={(event) => {
                    event.stopPropagation();
                    onPin(pin);
                  }}
                >
                  {pinned ? '★' : '☆'}
                </button>
              </li>
            );
          })}
        </ul>
      )}
    </DialogFrame>
  );
}

/** Blocks created by any means (toolbox, paste, dock) become recent. */
function useRecentBlocks(editor: BlockEditor | null, recent: (type: string) => void) {
  useEffect(() => {
    const workspace = editor?.workspace;
    if (!workspace) return;
    const onChange = (event: Blockly.Events.Abstract) => {
      if (event.type !== Blockly.Events.BLOCK_CREATE) return;
      const ids = (event as Blockly.Events.BlockCreate).ids ?? [];
      const block = ids.map((id) => workspace.getBlockById(id)).find((found) => found);
      if (block) recent(block.type);
    };
    workspace.addChangeListener(onChange);
    return () => workspace.removeChangeListener(onChange);
  }, [editor]);
}

export function BlockDock({
  editor,
  locale,
  skin,
  disabled,
  notify,
}: {
  editor: BlockEditor | null;
  locale: UiLocale;
  skin: SkinId;
  disabled: boolean;
  notify: (text: string, kind: 'success' | 'error') => void;
}) {
  const { t } = useTranslation();
  const catalog = useCatalog();
  const [source, setSource] = useState<DockSource | null>(null);
  const [query, setQuery] = useState('');
  const [highlight, setHighlight] = useState(0);
  const [preferences, setPreferences] = useState<DockPreferences>(() => read_dock_preferences(read_setting(k_dock_preferences_key)));
  const field = useRef<HTMLInputElement>(null);
  const entries = catalog?.blocks ?? [];
  const barRef = useRef<HTMLDivElement>(null);
  const [target, setTarget] = useState<InsertPoint | null>(null);
  const [menuOpen, setMenuOpen] = useState(false);
  const profiles = useMemo(() => connectionProfiles(entries.map((entry) => entry.type)), [entries]);
  const compatible = useMemo(() => (target ? compatibleTypes(profiles, target) : null), [profiles, target]);
  // The block selected when the search opened: a block inserted without a chosen target goes at its end.
  const selectedAtOpen = useRef<Blockly.BlockSvg | null>(null);
  // The "+" buttons and their menu, and the block they belong to. The focus on one of them takes the
  // block's selection away (the editor unselects what loses the focus): its buttons stay while they
  // hold the focus, so that the keyboard can reach and use them.
  const plusLayer = useRef<HTMLDivElement>(null);
  const owner = useRef<Blockly.BlockSvg | null>(null);
  const launcherRef = useRef<HTMLButtonElement>(null);

  const targets = usePlusTargets(editor, disabled, locale, barRef, plusLayer, owner);

  useDockPlacement(editor, disabled, barRef);

  const store = (update: (current: DockPreferences) => DockPreferences) =>
    setPreferences((current) => {
      const next = update(current);
      write_setting(k_dock_preferences_key, JSON.stringify(next));
      return next;
    });
  const open = (next: DockSource, at: InsertPoint | null = null) => {
    if (disabled) return;
    const selected = Blockly.getSelected();
    // Ctrl+K's listener keeps the first render's `open`: the workspace is checked when the block goes in.
    selectedAtOpen.current = selected instanceof Blockly.BlockSvg && !selected.isInFlyout ? selected : null;
    setTarget(at);
    setMenuOpen(false);
    setQuery('');
    setHighlight(0);
    setSource(next);
    requestAnimationFrame(() => field.current?.focus());
  };

  useEffect(() => {
    const onKey = (event: globalThis.KeyboardEvent) => {
      if ((event.ctrlKey || event.metaKey) && event.key.toLowerCase() === 'k') {
        event.preventDefault();
        open({ kind: 'all' });
      }
    };
    window.addEventListener('keydown', onKey, true);
    return () => window.removeEventListener('keydown', onKey, true);
  }, [disabled]);

  useRecentBlocks(editor, (type) => store((current) => record_recent(current, type)));

  const results = source
    ? search_blocks(entries, {
        query,
        source,
        locale,
        recentTypes: preferences.recentTypes,
        pins: preferences.pins,
        compatibleTypes: compatible,
        limit: 40,
      })
    : [];

  const drawn = useBlockPreviews(editor, disabled, skin, barRef, source, results, locale);

  useMenuDismiss(menuOpen, () => setMenuOpen(false));

  if (disabled || !editor) return null;
  const plus_buttons = <PlusButtons targets={targets} layer={plusLayer} owner={owner} launcher={launcherRef} menuOpen={menuOpen} setMenuOpen={setMenuOpen} open={open} />;
  const bar = <DockBar barRef={barRef} pins={preferences.pins} entries={entries} locale={locale} open={open} />;
  if (!source)
    return (
      <>
        {bar}
        {plus_buttons}
      </>
    );

  const source_label = (shown: DockSource) =>
    ({ all: t('editor:blockSearch.allBlocks'), logic: t('editor:blockSearch.logic'), recent: t('editor:blockSearch.recent'), pin: t('editor:blockSearch.pinned') })[shown.kind];
  const close = () => {
    setSource(null);
    setTarget(null);
    Blockly.common.setMainWorkspace(editor.workspace);
  };
  const insert = (entry: CatalogEntry) =>
    insert_entry(entry, {
      workspace: editor.workspace,
      locale,
      target,
      selected: selectedAtOpen.current,
      profile: profiles.get(entry.type),
      area: barRef.current?.parentElement,
      t,
      recent: (type) => store((current) => record_recent(current, type)),
      notify,
      close,
    });
  const beginDrag = (event: ReactPointerEvent<HTMLElement>, entry: CatalogEntry) => begin_drag(event, entry, editor.workspace, barRef.current?.parentElement, close);
  return (
    <>
      {bar}
      {plus_buttons}
      <QuickInsert
        editor={editor}
        locale={locale}
        title={source_label(source)}
        target={target}
        field={field}
        query={query}
        setQuery={setQuery}
        highlight={highlight}
        setHighlight={setHighlight}
        results={results}
        drawn={drawn}
        pins={preferences.pins}
        onPin={(pin) => store((current) => toggle_pin(current, pin))}
        onInsert={insert}
        onDrag={beginDrag}
        close={close}
      />
    </>
  );
}
