/** Options of a project open: a board forced by the caller, a board package that is missing, the check at once. */
export interface OpenOptions {
  forcedBoard?: string;
  forcedBoardPackageId?: string;
  missingBoard?: boolean;
  openProjectCheck?: boolean;
}
