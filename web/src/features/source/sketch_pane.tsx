// Source mode: the tabs that switch a project between blocks and handwritten source, and the sketch
// source pane with its conflict review, source actions and status bar.
import { useTranslation } from 'react-i18next';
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
import { is_english, type Translate } from '../../i18n/i18n';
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
  const { t } = useTranslation();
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
      notify(t('editor:sketchPane.modeSwitchFailed') + source_failure_text(error, t), 'error');
    }
  };
  return (
    <div className="segmented mode-tabs" role="tablist" aria-label={t('editor:sketchPane.editingMode')} data-zarn-role="mode-tabs">
      {(['blocks', 'source'] as const).map((value) => (
        <button key={value} type="button" role="tab" aria-selected={mode === value} disabled={disabled} onClick={() => choose(value)}>
          {value === 'blocks' ? t('editor:sketchPane.blocks') : t('editor:sketchPane.source')}
        </button>
      ))}
    </div>
  );
}

const k_preview_chars = 6000;

function ConflictReview({ record, onResolve }: { record: SourceRecord & { pendingGenerated: string }; onResolve: (choices: Map<number, Choice>) => void }) {
  const { t } = useTranslation();
  const popover = usePopover(560);
  const merged = useMemo(() => merge_three_way(record.generatedBase, record.code, record.pendingGenerated), [record]);
  const conflicts = conflicts_of(merged);
  const [choices, setChoices] = useState(new Map<number, Choice>());
  useEffect(() => setChoices(new Map()), [merged]);
  const shown = (text: string) => {
    if (text === '') return t('editor:sketchPane.deleteThisBlock');
    if (text.length <= k_preview_chars) return text;
    return `${text.slice(0, k_preview_chars)}\n${t('editor:sketchPane.previewTruncatedToFirst6')}`;
  };
  return (
    <>
      <PopoverButton popover={popover} haspopup="dialog" className="button warning">
        {t('editor:sketchPane.syncConflicts')} {conflicts.length}
      </PopoverButton>
      <PopoverPanel popover={popover} role="dialog" className="conflict-review" label={t('editor:sketchPane.resolveSyncConflicts')}>
        <div className="conflict-head">
          <strong>{t('editor:sketchPane.resolveSyncConflicts')}</strong>
          <button type="button" className="button" onClick={() => popover.setOpen(false)}>
            {t('editor:sketchPane.collapseDiff')}
          </button>
        </div>
        {merged.wholeFile && <p className="notice">{t('editor:sketchPane.theMergedResultMayExceed')}</p>}
        <div className="conflict-list">
          {conflicts.map((conflict) => (
            <fieldset key={conflict.id} className="conflict" data-zarn-role="conflict">
              <legend>{t('editor:sketchPane.aroundLine', { line: conflict.line })}</legend>
              {(['manual', 'generated'] as const).map((side) => (
                <label key={side} className="conflict-option">
                  <input
                    type="radio"
                    name={`conflict-${conflict.id}`}
                    checked={choices.get(conflict.id) === side}
                    onChange={() => setChoices(new Map(choices).set(conflict.id, side))}
                  />
                  <span>{side === 'manual' ? t('editor:sketchPane.keepHandwrittenEdits') : t('editor:sketchPane.useGeneratedBlocks')}</span>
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
          <span>{t('editor:sketchPane.resolved', { size: choices.size, length: conflicts.length })}</span>
          <button
            type="button"
            className="button primary"
            disabled={choices.size < conflicts.length}
            onClick={() => {
              popover.setOpen(false);
              onResolve(choices);
            }}
          >
            {t('editor:sketchPane.applyMerge')}
          </button>
        </div>
      </PopoverPanel>
    </>
  );
}

/** What an import of a sketch file works with. */
interface SketchImport {
  editor: BlockEditor;
  store: ReturnType<typeof source_store>;
  confirm: ReturnType<typeof useDialogs>['confirm'];
  t: Translate;
  english: boolean;
  notify: Notify;
  onTarget: (fqbn: string) => void;
}

/** Replaces the handwritten source with a chosen .ino after the user's yes, with the board configuration the file carries. */
async function import_sketch({ editor, store, confirm, t, english: isEnglish, notify, onTarget }: SketchImport) {
  try {
    const chosen = await file_dialogs.open({ filters: [{ name: t('editor:sketchPane.arduinoSource'), extensions: ['ino'] }] });
    const path = Array.isArray(chosen) ? chosen[0] : chosen;
    if (!path) return;
    const sketch = read_imported_sketch(await invoke<unknown>('open_source_project', { path }), t);
    const fileTarget = sketch.target;
    const board = fileTarget
      ? t(
          'editor:sketchPane.boardConfigurationFromFileWill', { fqbn: fileTarget.fqbn, value: fileTarget.coreVersion ?? t('editor:sketchPane.unrecorded') },
        )
      : t('editor:sketchPane.currentProjectBoardSettingsWill');
    const before = store.record();
    const yes = await confirm({
      title: t('editor:sketchPane.importSourceIntoCurrentProject'),
      message: t('editor:sketchPane.currentSourceCodeWillBe') + board,
      type: 'warning',
    });
    if (!yes || !same_record(store.record(), before)) return;
    editor.flush();
    store.set({ version: 1, mode: 'source', code: sketch.code, generatedBase: plain_sketch(editor.generate()) });
    if (fileTarget) onTarget(fileTarget.fqbn);
    notify(t('editor:sketchPane.sourceImportedSaveTheProject'), 'success');
  } catch (error) {
    notify(t('editor:sketchPane.importFailed') + import_failure_text(error, isEnglish), 'error');
  }
}

/** The sketch's diagnostics, each a link to its line. */
function DiagnosticList({ diagnostics, onReveal }: { diagnostics: readonly Diagnostic[]; onReveal: (reveal: Reveal) => void }) {
  const { t } = useTranslation();
  return (
    <ul className="source-diagnostics">
      {diagnostics.map((diagnostic, index) => (
        <li key={index} className={diagnostic.severity}>
          <button type="button" onClick={() => onReveal({ line: diagnostic.line, column: diagnostic.column, sequence: index + Date.now() })}>
            {t('editor:sketchPane.line', { line: diagnostic.line })}
          </button>{' '}
          {diagnostic.message}
        </li>
      ))}
    </ul>
  );
}

/** How the source stands with the blocks, for the status line. */
function sync_state_text(state: ReturnType<typeof sync_state>, t: Translate): string {
  return {
    'read-only': t('editor:sketchPane.readOnly'),
    pending: t('editor:sketchPane.syncConflict'),
    synced: t('editor:sketchPane.syncedWithBlocks'),
    custom: t('editor:sketchPane.syncedCustomEdits'),
  }[state];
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
  const { t, i18n } = useTranslation();
  const isEnglish = is_english(i18n.language);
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
      notify(t('editor:sketchPane.sourceConflictsResolvedAndBlock'), 'success');
    } catch (error) {
      notify(source_failure_text(error, t), 'error');
    }
  };

  const regenerate = async () => {
    editor.flush();
    const generated = plain_sketch(editor.generate());
    const before = store.record();
    if (before && before.code !== generated) {
      const yes = await dialogs.confirm({
        title: t('editor:sketchPane.regenerateSourceFromBlocks'),
        message: t('editor:sketchPane.thisReplacesYourCurrentHandwritten'),
        type: 'warning',
        tone: 'warning',
      });
      if (!yes || !same_record(store.record(), before) || plain_sketch(editor.generate()) !== generated) return;
    }
    store.set({ version: 1, mode: 'source', code: generated, generatedBase: generated });
  };

  const exportIno = async () => {
    try {
      const path = await file_dialogs.save({ defaultPath: 'sketch.ino', filters: [{ name: t('editor:sketchPane.arduinoSource'), extensions: ['ino'] }] });
      if (!path) return;
      await files.write_text(path, with_board_header(target, record.code));
      notify(t('editor:sketchPane.sourceExportedWithBoardConfiguration'), 'success');
    } catch (error) {
      notify(t('editor:sketchPane.exportFailed') + source_failure_text(error, t), 'error');
    }
  };

  const importIno = () => import_sketch({ editor, store, confirm: dialogs.confirm, t, english: isEnglish, notify, onTarget });

  const run = (action: () => Promise<void>) => () => {
    setMenuOpen(false);
    void action();
  };
  const state = sync_state(record, readOnly);

  return (
    <section className="sketch-pane" data-zarn-role="sketch-pane" role="tabpanel">
      <div className="source-file-bar">
        <span className="source-file-name">
          sketch.ino
          {unsaved && <span className="unsaved-dot" title={t('editor:sketchPane.unsavedProjectChanges')} />}
        </span>
        {record.pendingGenerated !== undefined && <ConflictReview record={record as SourceRecord & { pendingGenerated: string }} onResolve={resolve} />}
        <PopoverButton popover={menu} className="button">
          {t('editor:sketchPane.sourceActions')} ▾
        </PopoverButton>
        <PopoverPanel popover={menu} className="menu" label={t('editor:sketchPane.sourceActions')}>
          <button type="button" role="menuitem" disabled={readOnly} onClick={run(importIno)}>
            {t('editor:sketchPane.importIno')}
          </button>
          <button type="button" role="menuitem" onClick={run(exportIno)}>
            {t('editor:sketchPane.exportIno')}
          </button>
          <button type="button" role="menuitem" disabled={readOnly} onClick={run(regenerate)}>
            {t('editor:sketchPane.regenerateFromBlocks')}
          </button>
          <p className="menu-note">{t('editor:sketchPane.confirmationRequiredBeforeReplacingHandwritten')}</p>
        </PopoverPanel>
      </div>
      {diagnostics.length > 0 && <DiagnosticList diagnostics={diagnostics} onReveal={setReveal} />}
      <div className="source-editor-host">
        <Suspense fallback={<p className="source-loading">{t('editor:sketchPane.preparingEditor')}</p>}>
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
          title={t(
            'editor:sketchPane.blockEditsMergeAutomaticallyInto',
          )}
        >
          {sync_state_text(state, t)}
        </span>
        <span>{t('editor:sketchPane.lnCol', { line: cursor.line, column: cursor.column })}</span>
        <span>UTF-8</span>
        <span title={t('editor:sketchPane.ctrlSSaveCtrlF')}>Arduino C++</span>
      </footer>
    </section>
  );
}
