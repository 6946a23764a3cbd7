// The source editor's rules that need no view: the edit guard and the placing of line and column.
import { diagnosticCount, setDiagnosticsEffect } from '@codemirror/lint';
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
 * The compiler's marks describe the text as it was compiled, and an edit may be the fix of any of them
 * (a missing ";" is reported on the line after it), so the first edit takes them all away; the next
 * build marks again.
 */
export const edited_marks_cleared: Extension = EditorState.transactionExtender.of((transaction) =>
  transaction.docChanged && diagnosticCount(transaction.startState) > 0 ? { effects: setDiagnosticsEffect.of([]) } : null,
);
