// The read-only view of the code generated from the blocks.
import { useTranslation } from 'react-i18next';
import { EditorState, Compartment } from '@codemirror/state';
import { EditorView, lineNumbers } from '@codemirror/view';
import { useEffect, useRef } from 'react';

import { single_edit } from '../../core/source_merge/diff';
import { constant_marker, cpp, palette } from './cpp_highlight';

function preview_look() {
  return EditorView.theme({
    '&': { height: '100%' },
    '.cm-scroller': { overflow: 'auto', fontFamily: 'Consolas, monospace', lineHeight: '1.65' },
    '.cm-content': { padding: '12px 0' },
    '.cm-gutters': { border: 'none', backgroundColor: 'transparent', color: '#788596' },
  });
}

export default function CodePreview({ code, dark }: { code: string; dark: boolean }) {
  const { t } = useTranslation();
  const host = useRef<HTMLDivElement>(null);
  const view = useRef<EditorView | null>(null);
  const theme = useRef(new Compartment());
  const label = t('editor:codePreview.generatedCSourceFromBlocks');

  useEffect(() => {
    if (!host.current) return;
    const created = new EditorView({
      parent: host.current,
      state: EditorState.create({
        doc: code,
        extensions: [
          cpp(),
          constant_marker,
          theme.current.of(palette(dark)),
          lineNumbers(),
          EditorState.readOnly.of(true),
          EditorView.editable.of(false),
          EditorView.contentAttributes.of({ 'aria-label': label, tabindex: '0' }),
          preview_look(),
        ],
      }),
    });
    view.current = created;
    return () => {
      created.destroy();
      view.current = null;
    };
    // Code and theme reach the running view through the effects below.
  }, [label]);

  useEffect(() => {
    const current = view.current;
    if (!current) return;
    const edit = single_edit(current.state.doc.toString(), code);
    // Only the changed part is replaced: the highlighter reparses around it alone, and the view keeps its place.
    if (edit) current.dispatch({ changes: { from: edit.start, to: edit.end, insert: edit.text } });
  }, [code]);

  useEffect(() => {
    view.current?.dispatch({ effects: theme.current.reconfigure(palette(dark)) });
  }, [dark]);

  return (
    <div className="code-preview">
      {/* The sketch's C++ is no interface text: it reads the same in every language. */}
      <div ref={host} className="code-preview-view" data-zarn-external="" />
      {/* The view draws only the lines in sight; the whole text stays readable for tools and tests. */}
      <pre hidden data-zarn-role="code-preview">
        {code}
      </pre>
    </div>
  );
}
