import { forEachDiagnostic, setDiagnostics } from '@codemirror/lint';
import { EditorState, Text } from '@codemirror/state';
import { describe, expect, it, vi } from 'vitest';
import { edit_guard, edited_marks_cleared, place } from './editor_rules';

describe('edit guard', () => {
  it('refuses documents over 1 MiB or with a NUL and reports it afterwards', async () => {
    const rejected = vi.fn();
    const state = EditorState.create({ doc: 'ab', extensions: edit_guard(rejected, () => 'refused') });
    const insert = (text: string) => state.update({ changes: { from: 1, insert: text } }).state.doc.toString();
    expect(insert('x'.repeat(1_048_574))).toHaveLength(1_048_576);
    expect(insert('x'.repeat(1_048_575))).toBe('ab');
    expect(insert('é'.repeat(524_288))).toBe('ab');
    expect(insert('\0')).toBe('ab');
    expect(rejected).not.toHaveBeenCalled();
    await new Promise((resolve) => setTimeout(resolve, 0));
    expect(rejected).toHaveBeenCalledTimes(3);
    expect(rejected).toHaveBeenCalledWith('refused');
  });
});

describe('place', () => {
  const doc = Text.of(['0123456789', 'x', '']);
  it.each([
    [1, 200, { from: 10, to: 10 }],
    [1, 0, { from: 0, to: 1 }],
    [2, 1, { from: 11, to: 12 }],
    [3, 5, { from: 13, to: 13 }],
  ])('line %i column %i', (line, column, expected) => {
    expect(place(doc, line, column)).toEqual(expected);
  });
  it('ignores lines past the end', () => {
    expect(place(doc, 4, 1)).toBeNull();
    expect(place(doc, 0, 1)).toBeNull();
  });
});

describe('compile marks in an edited sketch', () => {
  const marked = () => {
    const state = EditorState.create({ doc: 'int a = 1\nfoo();\nint b = 2\n', extensions: edited_marks_cleared });
    return state.update(
      setDiagnostics(state, [
        { from: 8, to: 9, severity: 'error', message: "expected ';'" },
        { from: 21, to: 22, severity: 'error', message: 'second' },
      ]),
    ).state;
  };
  const marks = (state: EditorState) => {
    const found: [string, string][] = [];
    forEachDiagnostic(state, (diagnostic, from, to) => found.push([diagnostic.message, state.doc.sliceString(from, to)]));
    return found;
  };

  it('all go with the first edit, which may fix any of them, and stay away until the next build', () => {
    expect(marks(marked())).toEqual([
      ["expected ';'", '1'],
      ['second', 'b'],
    ]);
    const fixed = marked().update({ changes: { from: 9, insert: ';' } }).state;
    expect(marks(fixed)).toEqual([]);
    const rebuilt = fixed.update(setDiagnostics(fixed, [{ from: 0, to: 3, severity: 'error', message: 'again' }])).state;
    expect(marks(rebuilt)).toEqual([['again', 'int']]);
  });
});
