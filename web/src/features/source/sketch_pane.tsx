// Source mode: the tabs that switch a project between blocks and handwritten source, and the sketch
// source pane with its conflict review, source actions and status bar.
import { lazy, Suspense, useEffect, useMemo, useState } from 'react';
import type { BlockEditor } from '../../blocks/editor/block_editor';
import { files } from '../../bridge/shell';
import { file_dialogs } from '../app/folder_browser';
import { invoke } from '../../bridge/ipc';
import { useDialogs } from '../../components/dialog';
import { PopoverButton, PopoverPanel, usePopover } from '../../components/popover';
import { strip_markers } from '../../core/codegen/markers';
import { with_board_header, type ProjectBuildTarget } from '../../core/source_mode/board_header';
import { import_failure_text, read_imported_sketch } from '../../core/source_mode/imported_sketch';
import type { Diagnostic } from '../../core/source_mode/diagnostics';
import { resolve_pending, same_record, source_failure_text, sync_state, type SourceMode, type SourceRecord } from '../../core/source_mode/record';
import { conflicts_of, merge_three_way, type Choice } from '../../core/source_merge/merge';
import { useBilingual } from '../../i18n/i18n';
import type { NoticeKind } from '../workspace/notices';
import { source_store } from './source_store';
import type { Reveal } from './source_editor';

const SourceEditor = lazy(() => import('./source_editor'));

type Notify = (message: string, kind: NoticeKind) => void;

/** The source record of the editor's workspace, followed while the editor lives. */
export function useSourceRecord(editor: BlockEditor | null): SourceRecord | null {
  const [record, setRecord] = useState<SourceRecord | null>(null);
  useEffect(() => (editor ? source_store(editor.workspace).subscribe(setRecord) : setRecord(null)), [editor]);
  return record;
}

/** The sketch the blocks give, as the user reads and edits it: without the generator's block markers. */
export function plain_sketch(generated: string): string {
  return strip_markers(generated);
}

/** Brings the record up to date with the blocks and gives the code a save or build uses. */
export function sketch_code(editor: BlockEditor): string {
  editor.flush();
  const record = source_store(editor.workspace).sync(plain_sketch(editor.code()));
  return record.mode === 'source' ? record.code : editor.code();
}

export function ModeTabs({
  editor,
  mode,
  disabled,
  onSwitch,
  notify,
}: {
  editor: BlockEditor | null;
  mode: SourceMode;
  disabled: boolean;
  /** Runs before the switch to `next`: the workbench and the docks make way. */
  onSwitch: (next: SourceMode) => void;
  notify: Notify;
}) {
  const { pick } = useBilingual();
  const choose = (next: SourceMode) => {
    if (!editor || disabled || next === mode) return;
    try {
      onSwitch(next);
      const store = source_store(editor.workspace);
      if (next === 'source') {
        editor.flush();
        store.set({ ...store.sync(plain_sketch(editor.generate())), mode: 'source' });
      } else {
        const record = store.record();
        if (record) store.set({ ...record, mode: 'blocks' });
      }
    } catch (error) {
      notify(pick('切换失败：', 'Mode switch failed: ') + source_failure_text(error, pick), 'error');
    }
  };
  return (
    <div className="segmented mode-tabs" role="tablist" aria-label={pick('编辑方式', 'Editing mode')} data-zarn-role="mode-tabs">
      {(['blocks', 'source'] as const).map((value) => (
        <button key={value} type="button" role="tab" aria-selected={mode === value} disabled={disabled} onClick={() => choose(value)}>
          {value === 'blocks' ? pick('积木', 'Blocks') : pick('源码', 'Source')}
        </button>
      ))}
    </div>
  );
}

const k_preview_chars = 6000;

function ConflictReview({ record, onResolve }: { record: SourceRecord & { pendingGenerated: string }; onResolve: (choices: Map<number, Choice>) => void }) {
  const { pick } = useBilingual();
  const popover = usePopover(560);
  const merged = useMemo(() => merge_three_way(record.generatedBase, record.code, record.pendingGenerated), [record]);
  const conflicts = conflicts_of(merged);
  const [choices, setChoices] = useState(new Map<number, Choice>());
  useEffect(() => setChoices(new Map()), [merged]);
  const shown = (text: string) => {
    if (text === '') return pick('（删除此处）', '(delete this block)');
    if (text.length <= k_preview_chars) return text;
    return `${text.slice(0, k_preview_chars)}\n${pick('…（长片段仅预览前 6000 字符）', '… (preview truncated to first 6,000 characters)')}`;
  };
  return (
    <>
      <PopoverButton popover={popover} haspopup="dialog" className="button warning">
        {pick('同步冲突', 'Sync Conflicts')} {conflicts.length}
      </PopoverButton>
      <PopoverPanel popover={popover} role="dialog" className="conflict-review" label={pick('处理同步冲突', 'Resolve Sync Conflicts')}>
        <div className="conflict-head">
          <strong>{pick('处理同步冲突', 'Resolve Sync Conflicts')}</strong>
          <button type="button" className="button" onClick={() => popover.setOpen(false)}>
            {pick('收起对比', 'Collapse diff')}
          </button>
        </div>
        {merged.wholeFile && <p className="notice">{pick('合并可能超出 1 MiB，请选择完整版本。', 'The merged result may exceed 1 MiB. Please choose a full version.')}</p>}
        <div className="conflict-list">
          {conflicts.map((conflict) => (
            <fieldset key={conflict.id} className="conflict" data-zarn-role="conflict">
              <legend>{pick(`原源码第 ${conflict.line} 行附近`, `Around line ${conflict.line}`)}</legend>
              {(['manual', 'generated'] as const).map((side) => (
                <label key={side} className="conflict-option">
                  <input
                    type="radio"
                    name={`conflict-${conflict.id}`}
                    checked={choices.get(conflict.id) === side}
                    onChange={() => setChoices(new Map(choices).set(conflict.id, side))}
                  />
                  <span>{side === 'manual' ? pick('保留手写修改', 'Keep handwritten edits') : pick('采用积木修改', 'Use generated blocks')}</span>
                  <pre>
                    {conflict.before}
                    <mark>{shown(conflict[side])}</mark>
                    {conflict.after}
                  </pre>
                </label>
              ))}
            </fieldset>
          ))}
        </div>
        <div className="conflict-foot">
          <span>{pick(`${choices.size} / ${conflicts.length} 已选择`, `${choices.size} / ${conflicts.length} resolved`)}</span>
          <button
            type="button"
            className="button primary"
            disabled={choices.size < conflicts.length}
            onClick={() => {
              popover.setOpen(false);
              onResolve(choices);
            }}
          >
            {pick('应用合并', 'Apply Merge')}
          </button>
        </div>
      </PopoverPanel>
    </>
  );
}

export function SketchPane({
  editor,
  record,
  readOnly,
  unsaved,
  dark,
  target,
  diagnostics,
  reveal: asked = null,
  onSave,
  onBuild,
  onTarget,
  notify,
}: {
  editor: BlockEditor;
  record: SourceRecord;
  readOnly: boolean;
  unsaved: boolean;
  dark: boolean;
  target: ProjectBuildTarget;
  diagnostics: readonly Diagnostic[];
  /** A place another view (the build log) asks to show. */
  reveal?: Reveal | null;
  onSave: () => void;
  onBuild: () => void;
  /** Applies the board configuration an imported file carries. */
  onTarget: (fqbn: string) => void;
  notify: Notify;
}) {
  const { pick, isEnglish } = useBilingual();
  const dialogs = useDialogs();
  const menu = usePopover(260);
  const [cursor, setCursor] = useState({ line: 1, column: 1 });
  const [reveal, setReveal] = useState<Reveal | null>(null);
  useEffect(() => {
    if (asked) setReveal(asked);
  }, [asked]);
  const store = source_store(editor.workspace);
  const { setOpen: setMenuOpen } = menu;
  useEffect(() => setMenuOpen(false), [readOnly, setMenuOpen]);

  const resolve = (choices: Map<number, Choice>) => {
    try {
      store.set(resolve_pending(record, choices));
      notify(pick('源码冲突已处理，其他积木修改已合并', 'Source conflicts resolved and block edits merged'), 'success');
    } catch (error) {
      notify(source_failure_text(error, pick), 'error');
    }
  };

  const regenerate = async () => {
    editor.flush();
    const generated = plain_sketch(editor.generate());
    const before = store.record();
    if (before && before.code !== generated) {
      const yes = await dialogs.confirm({
        title: pick('用积木重新生成源码？', 'Regenerate source from blocks?'),
        message: pick('这会替换当前手写源码。取消可继续保留源码；积木内容不会改变。', 'This replaces your current handwritten source. Cancel to keep it; blocks remain unchanged.'),
        type: 'warning',
        tone: 'warning',
      });
      if (!yes || !same_record(store.record(), before) || plain_sketch(editor.generate()) !== generated) return;
    }
    store.set({ version: 1, mode: 'source', code: generated, generatedBase: generated });
  };

  const exportIno = async () => {
    try {
      const path = await file_dialogs.save({ defaultPath: 'sketch.ino', filters: [{ name: pick('Arduino 源码', 'Arduino Source'), extensions: ['ino'] }] });
      if (!path) return;
      await files.write_text(path, with_board_header(target, record.code));
      notify(pick('源码已导出，包含板卡配置注释', 'Source exported with board configuration header'), 'success');
    } catch (error) {
      notify(pick('导出失败：', 'Export failed: ') + source_failure_text(error, pick), 'error');
    }
  };

  const importIno = async () => {
    try {
      const chosen = await file_dialogs.open({ filters: [{ name: pick('Arduino 源码', 'Arduino Source'), extensions: ['ino'] }] });
      const path = Array.isArray(chosen) ? chosen[0] : chosen;
      if (!path) return;
      const sketch = read_imported_sketch(await invoke<unknown>('open_source_project', { path }), pick);
      const fileTarget = sketch.target;
      const board = fileTarget
        ? pick(
            ` 同时恢复文件记录的板卡配置：${fileTarget.fqbn}（Core ${fileTarget.coreVersion ?? '未记录'}）。`,
            ` Board configuration from file will also be restored: ${fileTarget.fqbn} (Core ${fileTarget.coreVersion ?? 'unrecorded'}).`,
          )
        : pick(' 沿用当前工程的板卡配置。', ' Current project board settings will be kept.');
      const before = store.record();
      const yes = await dialogs.confirm({
        title: pick('导入源码到当前工程？', 'Import source into current project?'),
        message: pick('当前源码将被替换，积木继续保留。', 'Current source code will be replaced while blocks remain unchanged.') + board,
        type: 'warning',
      });
      if (!yes || !same_record(store.record(), before)) return;
      editor.flush();
      store.set({ version: 1, mode: 'source', code: sketch.code, generatedBase: plain_sketch(editor.generate()) });
      if (fileTarget) onTarget(fileTarget.fqbn);
      notify(pick('源码已导入，保存工程即可一并保留', 'Source imported; save the project to persist'), 'success');
    } catch (error) {
      notify(pick('导入失败：', 'Import failed: ') + import_failure_text(error, isEnglish), 'error');
    }
  };

  const run = (action: () => Promise<void>) => () => {
    setMenuOpen(false);
    void action();
  };
  const state = sync_state(record, readOnly);
  const state_text = {
    'read-only': pick('只读', 'Read-only'),
    pending: pick('同步待处理', 'Sync conflict'),
    synced: pick('已与积木同步', 'Synced with blocks'),
    custom: pick('已同步 · 含手写修改', 'Synced · Custom edits'),
  }[state];

  return (
    <section className="sketch-pane" data-zarn-role="sketch-pane" role="tabpanel">
      <div className="source-file-bar">
        <span className="source-file-name">
          sketch.ino
          {unsaved && <span className="unsaved-dot" title={pick('工程有未保存修改', 'Unsaved project changes')} />}
        </span>
        {record.pendingGenerated !== undefined && <ConflictReview record={record as SourceRecord & { pendingGenerated: string }} onResolve={resolve} />}
        <PopoverButton popover={menu} className="button">
          {pick('源码操作', 'Source Actions')} ▾
        </PopoverButton>
        <PopoverPanel popover={menu} className="menu" label={pick('源码操作', 'Source Actions')}>
          <button type="button" role="menuitem" disabled={readOnly} onClick={run(importIno)}>
            {pick('导入 .ino', 'Import .ino')}
          </button>
          <button type="button" role="menuitem" onClick={run(exportIno)}>
            {pick('导出 .ino', 'Export .ino')}
          </button>
          <button type="button" role="menuitem" disabled={readOnly} onClick={run(regenerate)}>
            {pick('从积木重新生成', 'Regenerate from blocks')}
          </button>
          <p className="menu-note">{pick('替换手写内容前会确认', 'Confirmation required before replacing handwritten edits')}</p>
        </PopoverPanel>
      </div>
      {diagnostics.length > 0 && (
        <ul className="source-diagnostics">
          {diagnostics.map((diagnostic, index) => (
            <li key={index} className={diagnostic.severity}>
              <button type="button" onClick={() => setReveal({ line: diagnostic.line, column: diagnostic.column, sequence: index + Date.now() })}>
                {pick(`第 ${diagnostic.line} 行`, `Line ${diagnostic.line}`)}
              </button>{' '}
              {diagnostic.message}
            </li>
          ))}
        </ul>
      )}
      <div className="source-editor-host">
        <Suspense fallback={<p className="source-loading">{pick('正在准备编辑器…', 'Preparing editor…')}</p>}>
          <SourceEditor
            code={record.code}
            documentKey="sketch.ino"
            dark={dark}
            readOnly={readOnly}
            diagnostics={diagnostics}
            reveal={reveal}
            onChange={(code) => {
              const current = store.record();
              if (current) store.set({ ...current, code });
            }}
            onSave={onSave}
            onBuild={onBuild}
            onCursor={(line, column) => setCursor({ line, column })}
            onRejectedEdit={(message) => notify(message, 'error')}
          />
        </Suspense>
      </div>
      <footer className="source-status" data-zarn-role="source-status">
        <span
          data-sync-state={state}
          title={pick(
            '积木修改会自动合并到源码；同一处冲突时由你选择。手写 C++ 不会反向转换为积木。',
            'Block edits merge automatically into source; conflicts ask you to choose. Handwritten C++ does not convert back into blocks.',
          )}
        >
          {state_text}
        </span>
        <span>{pick(`行 ${cursor.line}，列 ${cursor.column}`, `Ln ${cursor.line}, Col ${cursor.column}`)}</span>
        <span>UTF-8</span>
        <span title={pick('Ctrl+S 保存 · Ctrl+F 查找 · Ctrl+H 替换 · F7 编译', 'Ctrl+S Save · Ctrl+F Find · Ctrl+H Replace · F7 Build')}>Arduino C++</span>
      </footer>
    </section>
  );
}
