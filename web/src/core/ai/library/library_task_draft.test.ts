import { describe, expect, it } from 'vitest';

import { stage_library_segment } from './library_draft';
import { k_saved_library_draft_invalid, restore_library_state, saved_library_state } from './library_task_draft';
import { new_library_session } from './library_tools';
import { library_block, library_draft_fixture } from './library_test_support';

describe('saved library state', () => {
  const draft = stage_library_segment(library_draft_fixture(), { files: [{ path: 'src/Led.h', content: '#pragma once' }] });

  it('brings the open draft, the attempts and the installed libraries back into a resumed task', () => {
    const session = { ...new_library_session(false, () => ''), draft, attempts: 2 };
    const restored = new_library_session(false, () => '');
    restore_library_state(restored, JSON.parse(JSON.stringify(saved_library_state(session))));
    expect(restored.draft).toEqual(draft);
    expect([restored.attempts, restored.formatRead, restored.begun]).toEqual([2, true, 1]);
  });

  it.each([
    ['another id', { ...draft, id: 'other' }, k_saved_library_draft_invalid],
    ['a block with a mutator', { ...draft, blocks: [{ ...library_block(`${draft.id}_x`), definition: { type: `${draft.id}_x`, mutator: 'm' } }] }, '不支持执行脚本、扩展或 mutator'],
    ['a source outside src', { ...draft, files: { 'lib/x.h': 'x' } }, '源文件仅允许'],
  ])('refuses a saved draft with %s', (_, libraryDraft, text) => {
    expect(() => restore_library_state(new_library_session(false, () => ''), { installedLibraries: [], libraryAttempts: 0, libraryDraft })).toThrow(text);
  });
});
