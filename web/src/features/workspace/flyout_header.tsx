// The bar over the toolbox flyout: what it shows, a pin that keeps it open while blocks are dragged
// out or the canvas is clicked, and a close button.
import { useTranslation } from 'react-i18next';
import * as Blockly from 'blockly/core';
import { useEffect, useState } from 'react';
import type { BlockEditor } from '../../blocks/editor/block_editor';

import { read_setting, write_setting } from '../../storage';
import { Icon } from '../../components/icons';

export const k_flyout_pinned_key = 'zarn.blockly.flyoutPinned';
const k_default_accent = '#10b981';

interface HeaderPlace {
  left: number;
  top: number;
  width: number;
  title: string | null;
  searching: boolean;
  accent: string;
}

function flyout_of(editor: BlockEditor): Blockly.IFlyout | null {
  return editor.workspace.getToolbox()?.getFlyout() ?? null;
}

/** Where the header lies and what it names, or null while the flyout is hidden or too small. */
function measure(editor: BlockEditor, stage: HTMLElement): HeaderPlace | null {
  const flyout = flyout_of(editor);
  if (!flyout?.isVisible()) return null;
  const box = flyout.getWorkspace().getParentSvg().getBoundingClientRect();
  if (box.width < 48 || box.height < 48) return null;
  const area = stage.getBoundingClientRect();
  const selected = editor.workspace.getToolbox()?.getSelectedItem() as (Blockly.ISelectableToolboxItem & { colour_?: string }) | null;
  const row = selected?.getDiv?.();
  const accent = selected?.colour_ || (row ? getComputedStyle(row).getPropertyValue('--zarn-toolbox-accent').trim() : '') || k_default_accent;
  return {
    left: Math.max(0, Math.round(box.left - area.left)),
    top: Math.max(0, Math.round(box.top - area.top)),
    width: Math.max(120, Math.round(box.width)),
    title: selected?.getName?.() ?? null,
    // Search results fill the flyout without a selected category.
    searching: (stage.querySelector<HTMLInputElement>('[data-zarn-role="toolbox-search"] input')?.value.trim() ?? '') !== '',
    accent,
  };
}

export function FlyoutHeader({ editor, stage, hidden }: { editor: BlockEditor | null; stage: HTMLElement | null; hidden: boolean }) {
  const { t } = useTranslation();
  const [pinned, setPinned] = useState(() => read_setting(k_flyout_pinned_key) === '1');
  const [place, setPlace] = useState<HeaderPlace | null>(null);

  useEffect(() => {
    const flyout = editor && flyout_of(editor);
    if (flyout) flyout.autoClose = !pinned;
  }, [editor, pinned]);

  // Follows every change of the flyout's drawing, once per frame.
  useEffect(() => {
    if (!editor || !stage) return;
    const svg = flyout_of(editor)?.getWorkspace().getParentSvg();
    if (!svg) return;
    let frame = 0;
    const update = () => {
      if (!frame) frame = requestAnimationFrame(() => ((frame = 0), setPlace(measure(editor, stage))));
    };
    const observer = new MutationObserver(update);
    observer.observe(svg, { attributes: true });
    const resize = new ResizeObserver(update);
    resize.observe(stage);
    editor.workspace.addChangeListener(update);
    update();
    return () => {
      cancelAnimationFrame(frame);
      observer.disconnect();
      resize.disconnect();
      editor.workspace.removeChangeListener(update);
    };
  }, [editor, stage]);

  if (hidden || !editor || !place) return null;
  const togglePin = () => {
    write_setting(k_flyout_pinned_key, pinned ? '0' : '1');
    setPinned(!pinned);
  };
  const close = () => {
    editor.workspace.getToolbox()?.clearSelection();
    flyout_of(editor)?.hide();
  };
  const title = place.title ?? (place.searching ? t('editor:flyoutHeader.searchResults') : t('editor:flyoutHeader.blocks'));
  return (
    // Taking focus would blur the toolbox, which closes an unpinned flyout before the click lands.
    <div className="flyout-header" data-zarn-role="flyout-header" style={{ left: place.left, top: place.top, width: place.width }} onMouseDown={(event) => event.preventDefault()}>
      <span className="flyout-header-dot" style={{ background: place.accent }} />
      <span className="flyout-header-title">{title}</span>
      <button
        type="button"
        className="icon-button"
        aria-pressed={pinned}
        data-zarn-role="flyout-pin"
        title={pinned ? t('editor:flyoutHeader.unpinTheBlockPanelIt') : t('editor:flyoutHeader.pinTheBlockPanelIt')}
        onClick={togglePin}
      >
        <Icon name={pinned ? 'pinned' : 'pin'} />
      </button>
      <button type="button" className="icon-button" data-zarn-role="flyout-close" title={t('editor:flyoutHeader.closeTheBlockPanel')} onClick={close}>
        ×
      </button>
    </div>
  );
}
