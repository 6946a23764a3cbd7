// Finding blocks by name: the toolbox search field (results in the toolbox flyout) and the quick
// insert popover (Ctrl+K or Cmd+K), which places the chosen block in view and selects it.
import * as Blockly from 'blockly/core';
import { useEffect, useRef, useState, type KeyboardEvent } from 'react';
import { createFromEntry, k_catalog_event, type BlockCatalog } from '../../blocks/editor/block_catalogue';
import type { BlockEditor } from '../../blocks/editor/block_editor';
import { translateBlockText } from '../../blocks/language/block_language';
import type { UiLocale } from '../../core/locale/locale';
import {
  k_dock_preferences_key,
  read_dock_preferences,
  record_recent,
  search_blocks,
  type CatalogEntry,
  type DockPreferences,
} from '../../core/search/block_search';
import { useBilingual } from '../../i18n/i18n';
import { read_setting, write_setting } from '../../storage';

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

function source_of(entry: CatalogEntry, locale: UiLocale): string {
  return entry.category || entry.library_id || (locale === 'en-US' ? 'All blocks' : '全部积木');
}

/** The search field over the toolbox: results fill the toolbox flyout. */
export function ToolboxSearch({ editor, locale, disabled }: { editor: BlockEditor | null; locale: UiLocale; disabled: boolean }) {
  const { pick } = useBilingual();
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
            { kind: 'label', text: pick(`来源 · ${source_of(entry, locale)}`, `Source · ${source_of(entry, locale)}`), 'web-class': 'zarn-search-source-label' },
            entry.xml_template ? { kind: 'block', blockxml: entry.xml_template, gap: 18 } : { kind: 'block', type: entry.type, gap: 18 },
          ])
        : [{ kind: 'label', text: pick('没有匹配的积木', 'No matching blocks') }];
      editor.workspace.getToolbox()?.clearSelection();
      flyout?.show(contents);
      host.classList.add('zarn-block-search-active');
      setCount(results.length);
    }, 60);
    return () => clearTimeout(timer);
  }, [text, catalog, editor, locale, disabled, pick]);

  if (disabled) return null;
  const clear = () => {
    setText('');
    editor?.workspace.getToolbox()?.getFlyout()?.hide();
  };
  return (
    <div className="toolbox-search" data-zarn-role="toolbox-search">
      <input
        type="search"
        value={text}
        placeholder={pick('搜索积木', 'Search blocks')}
        aria-label={count === null ? pick('搜索积木', 'Search blocks') : pick(`找到 ${count} 个积木`, `Found ${count} blocks`)}
        onChange={(event) => setText(event.target.value)}
        onKeyDown={(event) => {
          if (event.key === 'Escape') {
            clear();
            (event.target as HTMLInputElement).blur();
          }
        }}
      />
      {text && (
        <button type="button" className="icon-button" title={pick('清空搜索', 'Clear search')} onClick={clear}>
          ×
        </button>
      )}
    </div>
  );
}

/** The quick insert popover, opened with Ctrl+K or Cmd+K. */
export function QuickInsert({
  editor,
  locale,
  disabled,
  notify,
}: {
  editor: BlockEditor | null;
  locale: UiLocale;
  disabled: boolean;
  notify: (text: string, kind: 'success' | 'error') => void;
}) {
  const { pick } = useBilingual();
  const catalog = useCatalog();
  const [open, setOpen] = useState(false);
  const [query, setQuery] = useState('');
  const [highlight, setHighlight] = useState(0);
  const [preferences, setPreferences] = useState<DockPreferences>(() => read_dock_preferences(read_setting(k_dock_preferences_key)));
  const field = useRef<HTMLInputElement>(null);

  useEffect(() => {
    const onKey = (event: globalThis.KeyboardEvent) => {
      if ((event.ctrlKey || event.metaKey) && event.key.toLowerCase() === 'k') {
        event.preventDefault();
        if (disabled) return;
        setQuery('');
        setHighlight(0);
        setOpen(true);
        requestAnimationFrame(() => field.current?.focus());
      }
    };
    window.addEventListener('keydown', onKey, true);
    return () => window.removeEventListener('keydown', onKey, true);
  }, [disabled]);

  if (!open || disabled || !editor) return null;
  const results = search_blocks(catalog?.blocks ?? [], { query, locale, recentTypes: preferences.recentTypes, pins: preferences.pins, limit: 40 });

  const close = () => {
    setOpen(false);
    Blockly.common.setMainWorkspace(editor.workspace);
  };
  const insert = (entry: CatalogEntry) => {
    const workspace = editor.workspace;
    const label = caption_of(entry, locale);
    Blockly.Events.setGroup(true);
    let block: Blockly.BlockSvg | null = null;
    try {
      block = createFromEntry(workspace, entry);
      const metrics = workspace.getMetrics();
      const scale = workspace.scale;
      block.moveTo(new Blockly.utils.Coordinate((metrics.viewLeft + metrics.viewWidth * 0.58) / scale, (metrics.viewTop + metrics.viewHeight * 0.44) / scale));
      const inserted = block;
      // Focus follows the new block, which makes it the selected one.
      requestAnimationFrame(() => Blockly.getFocusManager().focusNode(inserted));
      const next = record_recent(preferences, entry.type);
      setPreferences(next);
      write_setting(k_dock_preferences_key, JSON.stringify(next));
      notify(pick(`已插入“${label}”`, `Inserted “${label}”`), 'success');
      close();
    } catch (error) {
      block?.dispose(false);
      notify(error instanceof Error && error.message ? error.message : pick('积木插入失败', 'Failed to insert block'), 'error');
    } finally {
      Blockly.Events.setGroup(false);
    }
  };
  const onKeyDown = (event: KeyboardEvent) => {
    if (event.key === 'Escape') close();
    else if (event.key === 'ArrowDown') setHighlight((at) => Math.min(results.length - 1, at + 1));
    else if (event.key === 'ArrowUp') setHighlight((at) => Math.max(0, at - 1));
    else if (event.key === 'Enter' && results[highlight]) insert(results[highlight]);
    else return;
    event.preventDefault();
  };

  return (
    <div className="quick-insert" role="dialog" aria-label={pick('插入积木', 'Insert block')} data-zarn-role="quick-insert">
      <input
        ref={field}
        value={query}
        placeholder={pick('搜索中文名、英文名、库名或功能', 'Search by Chinese or English name, library or function')}
        onChange={(event) => {
          setQuery(event.target.value);
          setHighlight(0);
        }}
        onKeyDown={onKeyDown}
      />
      <span className="muted">{pick(`${results.length} 个`, `${results.length} results`)}</span>
      {results.length === 0 ? (
        <p className="muted">{pick('没有找到匹配的积木', 'No matching blocks')}</p>
      ) : (
        <ul role="listbox">
          {results.map((entry, index) => (
            <li key={entry.type} role="option" aria-selected={index === highlight} data-zarn-block-type={entry.type} onMouseDown={(event) => event.preventDefault()} onClick={() => insert(entry)}>
              <strong>{caption_of(entry, locale)}</strong> <span className="muted">{entry.category}</span>
              {index === highlight && <span className="muted"> {pick('Enter 插入', 'Enter to insert')}</span>}
            </li>
          ))}
        </ul>
      )}
    </div>
  );
}
