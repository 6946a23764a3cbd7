// A read-only block canvas of one side of a draft comparison: the blocks drawn with the editor's look,
// the differing ones marked, with zoom, fit and a walk through the differences.
import { useTranslation } from 'react-i18next';
import * as Blockly from 'blockly/core';
import { useEffect, useRef, useState } from 'react';

import type { BlockChange } from '../../core/recovery/recovery_state';

export function BlockComparisonCanvas({
  title,
  workspaceJson,
  changes,
  editor,
}: {
  title: string;
  workspaceJson: string;
  /** The marked blocks of this side by id. */
  changes: ReadonlyMap<string, BlockChange>;
  /** The editor whose renderer and theme the canvas borrows; it stays the main workspace. */
  editor: Blockly.WorkspaceSvg;
}) {
  const { t } = useTranslation();
  const host = useRef<HTMLDivElement>(null);
  const canvas = useRef<Blockly.WorkspaceSvg | null>(null);
  const [failure, setFailure] = useState<string | null>(null);
  const [position, setPosition] = useState(0);
  const marked = [...changes.keys()];

  useEffect(() => {
    if (!host.current) return;
    const workspace = Blockly.inject(host.current, {
      readOnly: true,
      renderer: 'thrasos',
      theme: editor.getTheme(),
      sounds: false,
      zoom: { controls: true, wheel: true, startScale: 0.7 },
      move: { drag: true, wheel: true, scrollbars: true },
      media: '/blockly/media/',
    });
    // Injecting makes the new workspace the main one; the editor keeps that role.
    Blockly.common.setMainWorkspace(editor);
    canvas.current = workspace;
    const enabled = Blockly.Events.isEnabled();
    Blockly.Events.disable();
    try {
      Blockly.serialization.workspaces.load(JSON.parse(workspaceJson.replace(/^\uFEFF/, '')), workspace);
      for (const [id, change] of changes) {
        const root = workspace.getBlockById(id)?.getSvgRoot();
        if (root) Blockly.utils.dom.addClass(root, `zarn-diff-${change}`);
      }
      workspace.zoomToFit();
    } catch (error) {
      setFailure(error instanceof Error ? error.message : String(error));
    } finally {
      if (enabled) Blockly.Events.enable();
    }
    // The canvas grows with the full-screen comparison and shrinks back with it.
    const resize = new ResizeObserver(() => Blockly.svgResize(workspace));
    resize.observe(host.current);
    return () => {
      resize.disconnect();
      canvas.current = null;
      workspace.dispose();
      Blockly.common.setMainWorkspace(editor);
    };
  }, [workspaceJson, changes, editor]);

  const showNext = () => {
    if (marked.length === 0) return;
    const next = position % marked.length;
    canvas.current?.centerOnBlock(marked[next]);
    setPosition(next + 1);
  };

  return (
    <section className="comparison-side">
      <header>
        <strong>{title}</strong>
        <button type="button" className="button" onClick={() => canvas.current?.zoomToFit()}>
          {t('recovery:blockComparisonCanvas.fit')}
        </button>
        <button type="button" className="button" disabled={marked.length === 0} onClick={showNext}>
          {t('recovery:blockComparisonCanvas.nextDifference')}
        </button>
        <span>{t('recovery:blockComparisonCanvas.difference', { value: position === 0 ? 0 : ((position - 1) % marked.length) + 1, length: marked.length })}</span>
      </header>
      {failure !== null && <p role="alert">{t('recovery:blockComparisonCanvas.cannotBeDrawn', { failure })}</p>}
      <div ref={host} className="comparison-canvas" />
    </section>
  );
}
