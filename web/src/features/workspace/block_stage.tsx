// The editing stage: the block workspace of the open project. While it lives, the window carries a
// non-enumerable hook with the library and the workspace, which tools and browser tests drive.
import { useTranslation } from 'react-i18next';
import * as Blockly from 'blockly/core';
import { useEffect, useRef, useState } from 'react';
import { buildBlockCatalog, publishBlockCatalog } from '../../blocks/editor/block_catalogue';
import { BlockEditor } from '../../blocks/editor/block_editor';
import type { BoardText } from '../../core/board_text/board_text';
import { k_block_locale_key, normalize_locale, resolve_block_locale, type UiLocale } from '../../core/locale/locale';
import { k_skin_key, normalize_skin, type SkinId } from '../../core/workspace/skins';
import { is_english } from '../../i18n/i18n';
import { read_setting } from '../../storage';
import { useTheme } from '../../theme';

export const k_workspace_hook = '__ZARN_BLOCKLY__';

export type CodeResult = { code: string } | { error: string };

/** The block language: the stored choice, or the interface language; follows changes of either. */
export function useBlockLocale(): UiLocale {
  const { i18n } = useTranslation();
  const isEnglish = is_english(i18n.language);
  const [stored, setStored] = useState(() => read_setting(k_block_locale_key));
  useEffect(() => {
    const follow = () => setStored(read_setting(k_block_locale_key));
    window.addEventListener('zarn:i18n:block-locale-changed', follow);
    return () => window.removeEventListener('zarn:i18n:block-locale-changed', follow);
  }, []);
  return resolve_block_locale(stored, isEnglish ? 'en-US' : 'zh-CN');
}

export function storedSkin(): SkinId {
  return normalize_skin(read_setting(k_skin_key));
}

export function BlockStage({
  board,
  toolbox,
  label,
  onCode,
  onReady,
}: {
  board: BoardText | null;
  /** The toolbox XML of the board in the block language. */
  toolbox: (locale: UiLocale) => string;
  label: string;
  onCode: (result: CodeResult) => void;
  /** Called with the new editor (`restored` when it took over the blocks of the one before), and with null when it goes away. */
  onReady: (editor: BlockEditor | null, restored?: boolean) => void;
}) {
  const host = useRef<HTMLDivElement>(null);
  const editor = useRef<BlockEditor | null>(null);
  // The blocks, zoom and scroll of an editor re-created for another block language.
  const carried = useRef<{ state: Record<string, unknown>; scale: number; scroll: [number, number] } | null>(null);
  const locale = useBlockLocale();
  const { resolvedTheme } = useTheme();
  const latest = useRef({ board, toolbox, onCode, onReady, resolvedTheme });
  latest.current = { board, toolbox, onCode, onReady, resolvedTheme };

  // Created again when the block language changes; board and theme changes reach the live editor.
  useEffect(() => {
    const element = host.current;
    if (!element) return;
    const current = latest.current;
    const created = new BlockEditor(element, {
      board: current.board,
      locale,
      skin: storedSkin(),
      mode: current.resolvedTheme,
      toolbox: current.toolbox(locale),
      onCode: (result) => latest.current.onCode(result),
    });
    editor.current = created;
    Object.defineProperty(window, k_workspace_hook, {
      value: { Blockly, workspace: created.workspace, editor: created },
      configurable: true,
      enumerable: false,
    });
    const resize = new ResizeObserver(() => Blockly.svgResize(created.workspace));
    resize.observe(element);
    const transition = carried.current;
    carried.current = null;
    if (transition) {
      created.load(transition.state);
      requestAnimationFrame(() => {
        created.workspace.setScale(transition.scale);
        created.workspace.scroll(...transition.scroll);
      });
    }
    publishBlockCatalog(buildBlockCatalog(current.board, current.toolbox(locale)));
    current.onReady(created, transition !== null);
    return () => {
      try {
        carried.current = { state: created.save(), scale: created.workspace.scale, scroll: [created.workspace.scrollX, created.workspace.scrollY] };
      } catch (error) {
        console.error('[Workspace] Could not keep the blocks for the new block language', error);
      }
      resize.disconnect();
      latest.current.onReady(null);
      if ((window as unknown as Record<string, { editor?: unknown }>)[k_workspace_hook]?.editor === created) {
        delete (window as unknown as Record<string, unknown>)[k_workspace_hook];
      }
      created.dispose();
      editor.current = null;
    };
  }, [locale]);

  // A board change, or new block packages of the board, reach the live editor's toolbox.
  const applied = useRef({ board, toolbox: '' });
  useEffect(() => {
    if (!editor.current) return;
    const xml = toolbox(locale);
    // The workspace's state keeps one board object while the board's text stays.
    const sameBoard = applied.current.board === board;
    if (sameBoard && applied.current.toolbox === xml) return;
    const first = applied.current.toolbox === '' && sameBoard;
    applied.current = { board, toolbox: xml };
    if (first) return;
    editor.current.setBoard(board, xml);
    publishBlockCatalog(buildBlockCatalog(board, xml));
  }, [board, toolbox, locale]);

  useEffect(() => {
    editor.current?.setTheme(storedSkin(), resolvedTheme);
  }, [resolvedTheme]);

  return <div ref={host} className="stage block-stage" aria-label={label} data-zarn-role="block-workspace" data-block-locale={normalize_locale(locale) ?? locale} />;
}
