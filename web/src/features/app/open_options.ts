import type { BoardText } from '../../core/board_text/board_text';

/**
 * Options of a project open: a board forced by the caller, a board package that is missing, the check at
 * once, and a success message the opened project shows first (the workspace that asked for the open is
 * gone by then, and its own message with it).
 */
export interface OpenOptions {
  /** Decoded where the pick is made; null for a pick whose text is no board. */
  forcedBoard?: BoardText | null;
  forcedBoardPackageId?: string;
  missingBoard?: boolean;
  openProjectCheck?: boolean;
  successNotice?: string;
}
