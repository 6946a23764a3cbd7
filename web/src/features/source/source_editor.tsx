// The editable C++ editor of sketches and project source files.
import { useTranslation } from 'react-i18next';
import { indentLess, indentMore } from '@codemirror/commands';
import { setDiagnostics, type Diagnostic as LintDiagnostic } from '@codemirror/lint';
import { openSearchPanel } from '@codemirror/search';
import { Compartment, EditorSelection, EditorState, Prec } from '@codemirror/state';
import { EditorView, keymap } from '@codemirror/view';
import { basicSetup } from 'codemirror';
import { useEffect, useRef, type KeyboardEvent } from 'react';
import type { Diagnostic } from '../../core/source_mode/diagnostics';
import { edit_guard, edited_marks_cleared, place } from './editor_rules';

import { constant_marker, cpp, palette } from './cpp_highlight';
import { useCompileIssueDiagnostics } from '../build_report/editor_diagnostics';

export interface Reveal {
  line: number;
  column: number;
  /** Lets the same place be revealed again. */
  sequence: number;
}

export interface SourceEditorProps {
  code: string;
  documentKey: string;
  dark: boolean;
  readOnly?: boolean;
  active?: boolean;
  diagnostics?: readonly Diagnostic[];
  reveal?: Reveal | null;
  onChange?: (text: string) => void;
  onSave?: () => void;
  onBuild?: () => void;
  onCursor?: (line: number, column: number) => void;
  onRejectedEdit?: (message: string) => void;
}

type Callbacks = Pick<SourceEditorProps, 'onChange' | 'onSave' | 'onBuild' | 'onCursor' | 'onRejectedEdit'>;

function editor_look() {
  return EditorView.theme({
    '&': { height: '100%', fontSize: '14px' },
    '&.cm-focused': { outline: 'none' },
    '.cm-scroller': { overflow: 'auto', lineHeight: '1.75', fontFamily: 'Consolas, "Cascadia Code", monospace' },
    '.cm-content': { padding: '16px 0', minHeight: '100%' },
    '.cm-line': { padding: '0 20px 0 12px' },
    '.cm-gutters': { border: 'none', backgroundColor: 'transparent', color: '#94a3b8', minWidth: '54px' },
    '.cm-lineNumbers .cm-gutterElement': { minWidth: '34px', padding: '0 6px 0 12px' },
    '.cm-activeLine, .cm-activeLineGutter': { backgroundColor: 'var(--zarn-source-active-line)' },
  });
}

export default function SourceEditor(props: SourceEditorProps) {
  const { t } = useTranslation();
  const host = useRef<HTMLDivElement>(null);
  const view = useRef<EditorView | null>(null);
  const callbacks = useRef<Callbacks>(props);
  callbacks.current = props;
  const rejected = useRef('');
  rejected.current = t('editor:sourceEditor.editRejectedSourceFilesAre');
  const theme = useRef(new Compartment());
  const read_only = useRef(new Compartment());
  const { code, documentKey, dark, readOnly = false, active = true, diagnostics = [], reveal = null } = props;
  const compileIssues = useCompileIssueDiagnostics(documentKey);

  // A new document key is a new editor, with its own undo history.
  useEffect(() => {
    if (!host.current) return;
    const guard = edit_guard((message) => callbacks.current.onRejectedEdit?.(message), () => rejected.current);
    const created = new EditorView({
      parent: host.current,
      state: EditorState.create({
        doc: code,
        extensions: [
          Prec.highest(
            keymap.of([
              { key: 'Mod-s', preventDefault: true, run: () => (callbacks.current.onSave?.(), true) },
              {
                key: 'Mod-h',
                preventDefault: true,
                run: (target) => {
                  openSearchPanel(target);
                  target.dom.querySelector<HTMLInputElement>('.cm-search input[name=replace]')?.focus();
                  return true;
                },
              },
              { key: 'F7', preventDefault: true, run: () => (callbacks.current.onBuild?.(), true) },
              { key: 'Tab', run: indentMore, shift: indentLess },
            ]),
          ),
          basicSetup,
          cpp(),
          constant_marker,
          theme.current.of(palette(dark)),
          guard,
          edited_marks_cleared,
          read_only.current.of([EditorState.readOnly.of(readOnly), EditorView.editable.of(!readOnly)]),
          EditorView.contentAttributes.of({
            'aria-label': t('editor:sourceEditor.cSourceCodeEditor'),
            spellcheck: 'false',
          }),
          editor_look(),
          EditorView.updateListener.of((update) => {
            if (update.docChanged) callbacks.current.onChange?.(update.state.doc.toString());
            if (update.docChanged || update.selectionSet) {
              const head = update.state.selection.main.head;
              const line = update.state.doc.lineAt(head);
              callbacks.current.onCursor?.(line.number, head - line.from + 1);
            }
          }),
        ],
      }),
    });
    view.current = created;
    return () => {
      created.destroy();
      view.current = null;
    };
    // The other inputs reach the running editor through the effects below.
  }, [documentKey]);

  useEffect(() => {
    const current = view.current;
    if (!current || current.state.doc.toString() === code) return;
    current.dispatch({ changes: { from: 0, to: current.state.doc.length, insert: code }, filter: false });
  }, [code, documentKey]);

  useEffect(() => {
    view.current?.dispatch({ effects: theme.current.reconfigure(palette(dark)) });
  }, [dark]);

  useEffect(() => {
    view.current?.dispatch({ effects: read_only.current.reconfigure([EditorState.readOnly.of(readOnly), EditorView.editable.of(!readOnly)]) });
  }, [readOnly]);

  useEffect(() => {
    if (active) view.current?.requestMeasure();
  }, [active, documentKey]);

  useEffect(() => {
    const current = view.current;
    if (!current) return;
    const marks: LintDiagnostic[] = [];
    for (const diagnostic of [...diagnostics, ...compileIssues]) {
      const at = place(current.state.doc, diagnostic.line, diagnostic.column);
      if (at) marks.push({ ...at, severity: diagnostic.severity, message: diagnostic.message });
    }
    current.dispatch(setDiagnostics(current.state, marks));
  }, [diagnostics, compileIssues, documentKey]);

  useEffect(() => {
    const current = view.current;
    if (!current || !reveal) return;
    const doc = current.state.doc;
    const line = Math.min(Math.max(reveal.line, 1), doc.lines);
    const at = place(doc, line, reveal.column);
    if (!at) return;
    current.dispatch({ selection: EditorSelection.cursor(at.from), effects: EditorView.scrollIntoView(at.from, { y: 'center' }) });
    current.focus();
  }, [reveal]);

  // Ctrl+S belongs to this editor while it has the focus, not to the page's own save key.
  const keep_save_key = (event: KeyboardEvent) => {
    if ((event.ctrlKey || event.metaKey) && event.key.toLowerCase() === 's') event.stopPropagation();
  };
  // The sketch's C++ is no interface text: it reads the same in every language.
  return <div ref={host} className="source-editor" data-zarn-role="source-editor" data-zarn-external="" data-document-key={documentKey} onKeyDown={keep_save_key} />;
}
