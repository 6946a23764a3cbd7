// What a task's saved draft keeps of its libraries: those it installed, its compile attempts and the
// open draft, which a resumed task takes back only after every segment of it passed the checks again.
import { new_library_draft, stage_library_segment, type LibraryDraft } from './library_draft';
import type { InstalledLibrary, LibrarySession } from './library_tools';

export interface SavedLibraryState {
  installedLibraries: unknown[];
  libraryAttempts: number;
  libraryDraft?: unknown;
}

export const k_saved_library_draft_invalid = '已保存的库草稿无效，原记录保留';

/** The draft record's library keys of `session`. */
export function saved_library_state(session: LibrarySession): SavedLibraryState {
  return { installedLibraries: session.installed, libraryAttempts: session.attempts, ...(session.draft ? { libraryDraft: session.draft } : {}) };
}

/** A task is worth resuming for an open library draft with blocks or a library compile it spent. */
export function keeps_library_state(session: LibrarySession): boolean {
  return (session.draft?.blocks.length ?? 0) > 0 || session.attempts > 0;
}

const k_segment = 8;

// The saved draft staged again from nothing, segment by segment.
function restaged(value: unknown): LibraryDraft {
  const saved = value as Partial<LibraryDraft> | null;
  if (!saved || typeof saved.id !== 'string' || !/^zarn_ai_[a-f0-9]{12}$/.test(saved.id) || !Array.isArray(saved.blocks) || typeof saved.files !== 'object' || saved.files === null) {
    throw new Error(k_saved_library_draft_invalid);
  }
  let draft: LibraryDraft = { ...new_library_draft(''), id: saved.id, ...(saved.origin ? { origin: saved.origin } : {}) };
  const texts = Object.fromEntries((['name', 'description', 'version', 'readme'] as const).filter((key) => typeof saved[key] === 'string' && saved[key] !== '').map((key) => [key, saved[key]]));
  draft = stage_library_segment(draft, texts);
  for (let index = 0; index < saved.blocks.length; index += k_segment) draft = stage_library_segment(draft, { blocks: saved.blocks.slice(index, index + k_segment) });
  const files = Object.entries(saved.files).map(([path, content]) => ({ path, content }));
  for (let index = 0; index < files.length; index += k_segment) draft = stage_library_segment(draft, { files: files.slice(index, index + k_segment) });
  return draft;
}

/** Restores the saved library state into the session of the resumed task. */
export function restore_library_state(session: LibrarySession, saved: SavedLibraryState): void {
  session.draft = saved.libraryDraft === undefined ? session.draft : restaged(saved.libraryDraft);
  session.formatRead = saved.libraryDraft !== undefined || session.formatRead;
  session.attempts = saved.libraryAttempts;
  session.installed = saved.installedLibraries as InstalledLibrary[];
  session.begun += session.installed.length + (saved.libraryDraft !== undefined && !session.libraryMode ? 1 : 0);
}
