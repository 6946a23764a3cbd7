// The comment put in front of code that leaves the application, naming the board it was built for.

export interface ProjectBuildTarget {
  board: string;
  boardPackageId: string | null;
  coreId: string | null;
  coreVersion: string | null;
  fqbn: string;
  options: Record<string, string>;
  optionsComplete: boolean;
}

export function with_board_header(target: ProjectBuildTarget, code: string): string {
  const described = {
    schemaVersion: 1,
    board: target.board,
    // A board without a package of its own is its own package id, as the importer checks it.
    boardPackageId: target.boardPackageId ?? target.board,
    coreId: target.coreId,
    coreVersion: target.coreVersion,
    fqbn: target.fqbn,
    options: target.options,
    optionsComplete: target.optionsComplete,
  };
  return `// Zarn build configuration (select the matching board and Core in your IDE):\n// ${JSON.stringify(described)}\n\n${code}`;
}
