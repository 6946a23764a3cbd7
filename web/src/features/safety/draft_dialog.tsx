// The offer of an unsaved recovery draft found when the project opened: what it changes, and the four
// ways to deal with it. Nothing here writes the project file.
import { useTranslation } from 'react-i18next';
import type * as Blockly from 'blockly/core';
import { useMemo, useState } from 'react';
import { BlockComparisonCanvas } from './block_comparison_canvas';
import { Modal } from '../../components/modal';
import { k_dialog_primary } from '../../components/dialog_focus';
import { useBlockCaption } from '../workspace/block_search';
import './safety.css';

import {
  change_items,
  change_summary,
  compare_blocks,
  count_blocks_in,
  type BlockChange,
  type CapturedState,
  type RecoveryDraft,
} from '../../core/recovery/recovery_state';

export type DraftAction = 'discard' | 'later' | 'save_as' | 'overwrite';

function draft_state(draft: RecoveryDraft): CapturedState {
  return {
    workspaceJson: draft.workspaceJson,
    code: draft.sourceCode,
    board: draft.board,
    boardPackageId: draft.boardPackageId,
    fqbn: draft.fqbn,
    options: draft.options,
    buildTarget: draft.buildTarget,
    blockCount: count_blocks_in(draft.workspaceJson),
  };
}

const k_change_order: BlockChange[] = ['added', 'removed', 'changed'];

export function DraftDialog({
  draft,
  current,
  busy,
  editor,
  onAction,
}: {
  draft: RecoveryDraft;
  current: CapturedState;
  busy: boolean;
  /** The block editor, whose look the comparison canvases borrow; none draws no canvases. */
  editor: Blockly.WorkspaceSvg | null;
  onAction: (action: DraftAction) => void;
}) {
  const { t } = useTranslation();
  const caption = useBlockCaption();
  const [view, setView] = useState<'compare' | 'draft'>('compare');
  const [fullScreen, setFullScreen] = useState(false);
  const proposed = draft_state(draft);
  const items = change_items(current, proposed, t);
  const comparison = useMemo(() => {
    try {
      return { blocks: [...compare_blocks(current.workspaceJson, draft.workspaceJson)], error: null };
    } catch (error) {
      return { blocks: [], error: error instanceof Error ? error.message : String(error) };
    }
  }, [current.workspaceJson, draft.workspaceJson]);
  const changed = comparison.blocks.filter(([, block]) => block.change !== 'unchanged');
  // The current side marks what the draft removes or changes, the draft side what it adds or changes.
  const sides = useMemo(() => {
    const side = (shown: BlockChange[]) =>
      new Map(comparison.blocks.filter(([, block]) => shown.includes(block.change)).map(([id, block]) => [id, block.change] as const));
    return { current: side(['removed', 'changed']), draft: side(['added', 'changed']) };
  }, [comparison]);
  const label = (change: BlockChange) =>
    change === 'added' ? t('recovery:draftDialog.added') : change === 'removed' ? t('recovery:draftDialog.removed') : t('recovery:draftDialog.changed');
  const time = new Date(draft.createdAt).toLocaleString();
  const [currentLines, draftLines] = [current.code.split(/\r\n|\r|\n/).length, draft.sourceCode.split(/\r\n|\r|\n/).length];

  return (
    <Modal
      label={t('recovery:draftDialog.unsavedRecoveryDraftFound')}
      onClose={() => onAction('later')}
      onEscape={fullScreen ? () => setFullScreen(false) : undefined}
      closable={!busy} className="dialog-wide" role="recovery-draft-dialog">
      <h2>{t('recovery:draftDialog.unsavedRecoveryDraftFound')}</h2>
      <div className="dialog-body">
        <div className="dialog-message">
          <p>
            <strong>{draft.projectName || t('recovery:draftDialog.untitledProject')}</strong> <span className="muted">{draft.projectPath}</span>
          </p>
          <p>
            {time} · {t('recovery:draftDialog.stateFingerprint', { slice: draft.fullStateHash.slice(7, 19) })}
          </p>
          <p data-zarn-role="draft-change-summary">{change_summary(items, t)}</p>
        </div>
        <div className="segmented" role="group">
          <button type="button" aria-pressed={view === 'compare'} onClick={() => setView('compare')}>
            {t('recovery:draftDialog.blockComparison')}
          </button>
          <button type="button" aria-pressed={view === 'draft'} onClick={() => setView('draft')}>
            {t('recovery:draftDialog.draftOnly')}
          </button>
        </div>
        {view === 'compare' ? (
          <div data-zarn-role="draft-block-comparison">
            <p>{t('recovery:draftDialog.currentDraft', { countBlocksIn: count_blocks_in(current.workspaceJson), blockCount: proposed.blockCount })}</p>
            {comparison.error !== null ? (
              <p role="alert">
                {t(
                  'recovery:draftDialog.theBlockDifferencesCannotBe', { error: comparison.error },
                )}
              </p>
            ) : (
              <>
                {editor && (
                  <div className={fullScreen ? 'comparison-canvases full-screen' : 'comparison-canvases'} data-zarn-role="draft-comparison-canvases">
                    <button
                      type="button"
                      className="button comparison-full-screen"
                      aria-pressed={fullScreen}
                      data-zarn-role="draft-comparison-full-screen"
                      onClick={() => setFullScreen((shown) => !shown)}
                    >
                      {fullScreen ? t('recovery:draftDialog.exitFullScreen') : t('recovery:draftDialog.fullScreen')}
                    </button>
                    <BlockComparisonCanvas title={t('recovery:draftDialog.currentVersion')} workspaceJson={current.workspaceJson} changes={sides.current} editor={editor} />
                    <BlockComparisonCanvas title={t('recovery:draftDialog.draft')} workspaceJson={draft.workspaceJson} changes={sides.draft} editor={editor} />
                  </div>
                )}
                <ul>
                {k_change_order.flatMap((change) =>
                  changed
                    .filter(([, block]) => block.change === change)
                    .map(([id, block]) => (
                      <li key={`${change}-${id}`} data-zarn-change={change}>
                        {label(change)} · {caption(block.type)}
                      </li>
                    )),
                )}
                </ul>
              </>
            )}
          </div>
        ) : (
          <pre className="draft-source">{draft.sourceCode}</pre>
        )}
        <details>
          <summary>{t('recovery:draftDialog.technicalDetails')}</summary>
          <p>
            {t('recovery:draftDialog.board')}: {current.board || t('recovery:draftDialog.notSet')} → {draft.board || t('recovery:draftDialog.notSet')}
          </p>
          <p>FQBN: {draft.fqbn}</p>
          <p>{t('recovery:draftDialog.lines', { currentLines, draftLines })}</p>
          <p>{items.some((item) => item === t('recovery:draftDialog.boardOptionsChanged')) ? t('recovery:draftDialog.boardOptionsDiffer') : t('recovery:draftDialog.boardOptionsAreTheSame')}</p>
        </details>
      </div>
      <div className="dialog-actions">
        <button type="button" className="button" disabled={busy} onClick={() => onAction('discard')}>
          {t('recovery:draftDialog.discardDraft')}
        </button>
        <button type="button" className="button" disabled={busy} onClick={() => onAction('later')}>
          {t('recovery:draftDialog.notNow')}
        </button>
        <button type="button" className="button" disabled={busy} onClick={() => onAction('save_as')}>
          {t('recovery:draftDialog.saveAsARecoveredProject')}
        </button>
        <button type="button" className="button primary" {...k_dialog_primary} disabled={busy} onClick={() => onAction('overwrite')}>
          {t('recovery:draftDialog.loadIntoTheWorkspace')}
        </button>
      </div>
    </Modal>
  );
}
