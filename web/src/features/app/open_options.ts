/**
 * Options of a project open: a board forced by the caller, a board package that is missing, the check at
 * once, and a success message the opened project shows first (the workspace that asked for the open is
 * gone by then, and its own message with it).
 */
export interface OpenOptions {
  forcedBoard?: string;
  forcedBoardPackageId?: string;
  missingBoard?: boolean;
  openProjectCheck?: boolean;
  successNotice?: string;
}
