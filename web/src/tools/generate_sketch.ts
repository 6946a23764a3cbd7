// Developer tool: prints the sketch (or its source map) that the generator
// makes of a saved workspace, for a board's pin table.

import { readFileSync } from 'node:fs';

import { generateSketch, k_default_board } from '../blocks/arduino';
import { parse_board_text, type BoardText } from '../core/board_text/board_text';

export interface ToolResult {
  exitCode: number;
  stdout: string;
  stderr: string;
}

const k_usage = 'usage: generate-sketch [--board FQBN] [--source-map] <workspace.json>\n';

interface Arguments {
  board: BoardText;
  sourceMap: boolean;
  file: string;
}

function parseArguments(argv: readonly string[]): Arguments | null {
  let board = k_default_board;
  let sourceMap = false;
  const files: string[] = [];
  for (let i = 0; i < argv.length; i += 1) {
    const arg = argv[i];
    if (arg === '--board') {
      const value = argv[i + 1];
      if (value === undefined || value.startsWith('-')) return null;
      // The board's text enters here; one that is no board is refused with the other bad arguments.
      const named = parse_board_text(value);
      if (named === null) return null;
      board = named;
      i += 1;
    } else if (arg === '--source-map') {
      sourceMap = true;
    } else if (arg === '--') {
      files.push(...argv.slice(i + 1));
      break;
    } else if (arg.startsWith('-')) {
      return null;
    } else {
      files.push(arg);
    }
  }
  return files.length === 1 ? { board, sourceMap, file: files[0] } : null;
}

function errorText(error: unknown): string {
  return error instanceof Error ? error.message : String(error);
}

/** Runs the tool on command-line arguments (without the program name). */
export function runGenerateSketch(argv: readonly string[]): ToolResult {
  const args = parseArguments(argv);
  if (!args) return { exitCode: 2, stdout: '', stderr: k_usage };
  let state: unknown;
  try {
    state = JSON.parse(readFileSync(args.file, 'utf8').replace(/^\uFEFF/, ''));
  } catch (error) {
    return { exitCode: 1, stdout: '', stderr: `${errorText(error)}\n` };
  }
  // Blockly's own loader calls an API it has deprecated; that notice is not ours to show.
  const warn = console.warn;
  console.warn = (...items: unknown[]) => {
    if (!String(items[0]).startsWith('Blockly.Workspace.getAllVariables was deprecated')) warn(...items);
  };
  try {
    const { code, sourceMap } = generateSketch(state, args.board);
    return { exitCode: 0, stdout: args.sourceMap ? `${JSON.stringify(sourceMap, null, 2)}\n` : `${code}\n`, stderr: '' };
  } catch (error) {
    return { exitCode: 1, stdout: '', stderr: `${errorText(error)}\n` };
  } finally {
    console.warn = warn;
  }
}

// The bench drives the same generator through this bundle.
export { createBoardGenerator, generateSketch, loadWorkspace, prepareBlocks } from '../blocks/arduino';
export { activePinOptions } from '../blocks/catalogue';
export { build_source_map } from '../core/source_map/source_map';
