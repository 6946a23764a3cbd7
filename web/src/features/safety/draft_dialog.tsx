// The offer of an unsaved recovery draft found when the project opened: what it changes, and the four
// ways to deal with it. Nothing here writes the project file.
import type * as Blockly from 'blockly/core';
import { useMemo, useState } from 'react';
import { BlockComparisonCanvas } from './block_comparison_canvas';
import { Modal } from '../../components/modal';
import { k_dialog_primary } from '../../components/dialog_focus';
import { useBlockCaption } from '../workspace/block_search';
import './safety.css';
import { useBilingual } from '../../i18n/i18n';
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
  const { pick } = useBilingual();
  const caption = useBlockCaption();
  const [view, setView] = useState<'compare' | 'draft'>('compare');
  const [fullScreen, setFullScreen] = useState(false);
  const proposed = draft_state(draft);
  const items = change_items(current, proposed, pick);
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
    change === 'added' ? pick('新增', 'added') : change === 'removed' ? pick('删除', 'removed') : pick('修改', 'changed');
  const time = new Date(draft.createdAt).toLocaleString();
  const [currentLines, draftLines] = [current.code.split(/\r\n|\r|\n/).length, draft.sourceCode.split(/\r\n|\r|\n/).length];

  return (
    <Modal
      label={pick('发现未保存恢复稿', 'Unsaved recovery draft found')}
      onClose={() => onAction('later')}
      onEscape={fullScreen ? () => setFullScreen(false) : undefined}
      closable={!busy} className="dialog-wide" role="recovery-draft-dialog">
      <h2>{pick('发现未保存恢复稿', 'Unsaved recovery draft found')}</h2>
      <div className="dialog-body">
        <div className="dialog-message">
          <p>
            <strong>{draft.projectName || pick('未命名工程', 'Untitled project')}</strong> <span className="muted">{draft.projectPath}</span>
          </p>
          <p>
            {time} · {pick(`状态指纹 ${draft.fullStateHash.slice(7, 19)}…`, `State fingerprint ${draft.fullStateHash.slice(7, 19)}…`)}
          </p>
          <p data-zarn-role="draft-change-summary">{change_summary(items, pick)}</p>
        </div>
        <div className="segmented" role="group">
          <button type="button" aria-pressed={view === 'compare'} onClick={() => setView('compare')}>
            {pick('积木对比', 'Block comparison')}
          </button>
          <button type="button" aria-pressed={view === 'draft'} onClick={() => setView('draft')}>
            {pick('单独看恢复稿', 'Draft only')}
          </button>
        </div>
        {view === 'compare' ? (
          <div data-zarn-role="draft-block-comparison">
            <p>{pick(`当前 ${count_blocks_in(current.workspaceJson)} 个 → 恢复稿 ${proposed.blockCount} 个`, `Current ${count_blocks_in(current.workspaceJson)} → draft ${proposed.blockCount}`)}</p>
            {comparison.error !== null ? (
              <p role="alert">
                {pick(
                  `积木差异摘要无法解析：${comparison.error}。左右预览仍会各自尝试绘制，恢复稿原始数据不会被改动。`,
                  `The block differences cannot be read: ${comparison.error}. The draft's original data is not changed.`,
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
                      {fullScreen ? pick('退出全屏', 'Exit full screen') : pick('全屏对比', 'Full screen')}
                    </button>
                    <BlockComparisonCanvas title={pick('当前正式版本', 'Current version')} workspaceJson={current.workspaceJson} changes={sides.current} editor={editor} />
                    <BlockComparisonCanvas title={pick('恢复稿', 'Draft')} workspaceJson={draft.workspaceJson} changes={sides.draft} editor={editor} />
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
          <summary>{pick('技术细节', 'Technical details')}</summary>
          <p>
            {pick('板卡', 'Board')}: {current.board || pick('未指定', 'not set')} → {draft.board || pick('未指定', 'not set')}
          </p>
          <p>FQBN: {draft.fqbn}</p>
          <p>{pick(`${currentLines} → ${draftLines} 行`, `${currentLines} → ${draftLines} lines`)}</p>
          <p>{items.some((item) => item === pick('板卡编译选项有调整', 'Board options changed')) ? pick('板卡选项有变化', 'Board options differ') : pick('板卡选项相同', 'Board options are the same')}</p>
        </details>
      </div>
      <div className="dialog-actions">
        <button type="button" className="button" disabled={busy} onClick={() => onAction('discard')}>
          {pick('放弃恢复稿', 'Discard draft')}
        </button>
        <button type="button" className="button" disabled={busy} onClick={() => onAction('later')}>
          {pick('暂不处理', 'Not now')}
        </button>
        <button type="button" className="button" disabled={busy} onClick={() => onAction('save_as')}>
          {pick('另存为恢复工程', 'Save as a recovered project')}
        </button>
        <button type="button" className="button primary" {...k_dialog_primary} disabled={busy} onClick={() => onAction('overwrite')}>
          {pick('覆盖当前工作区', 'Load into the workspace')}
        </button>
      </div>
    </Modal>
  );
}
