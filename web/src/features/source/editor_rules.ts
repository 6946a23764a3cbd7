// The source editor's rules that need no view: the edit guard and the placing of line and column.
import { forEachDiagnostic, setDiagnosticsEffect, type Diagnostic } from '@codemirror/lint';
import { EditorState, type Extension, type Text } from '@codemirror/state';
import { is_storable_source } from '../../core/source_mode/record';
import { k_source_limit_bytes } from '../../core/source_merge/merge';

/** Whether the guard lets a document through: cheap length checks first, the byte count only when needed. */
function accepted(doc: Text): boolean {
  if (doc.length > k_source_limit_bytes) return false;
  const text = doc.toString();
  return doc.length * 3 <= k_source_limit_bytes ? !text.includes('\0') : is_storable_source(text);
}

/**
 * Refuses every change that would leave a NUL or more than 1 MiB in the document; the refusal is
 * reported once the current event has finished.
 */
export function edit_guard(on_rejected: (message: string) => void, message: () => string): Extension {
  return EditorState.transactionFilter.of((transaction) => {
    if (!transaction.docChanged || accepted(transaction.newDoc)) return transaction;
    const text = message();
    setTimeout(() => on_rejected(text), 0);
    return [];
  });
}

/** The range of one character at a 1-based line and column, clamped to the line; null past the last line. */
export function place(doc: Text, line: number, column: number): { from: number; to: number } | null {
  if (line < 1 || line > doc.lines) return null;
  const target = doc.line(line);
  const from = target.from + Math.min(Math.max(column - 1, 0), target.length);
  return { from, to: Math.min(from + 1, target.to) };
}

/**
 * An edit of a line the compiler marked may be its fix, so the marks of the edited lines go with the edit;
 * the others follow their text until the next build replaces them all.
 */
export const edited_marks_cleared: Extension = EditorState.transactionExtender.of((transaction) => {
  if (!transaction.docChanged) return null;
  const before = transaction.startState.doc;
  const kept: Diagnostic[] = [];
  let dropped = false;
  forEachDiagnostic(transaction.startState, (diagnostic, from, to) => {
    if (transaction.changes.touchesRange(before.lineAt(from).from, before.lineAt(to).to)) {
      dropped = true;
      return;
    }
    kept.push({ ...diagnostic, from: transaction.changes.mapPos(from), to: transaction.changes.mapPos(to) });
  });
  return dropped ? { effects: setDiagnosticsEffect.of(kept) } : null;
});
