/**
 * The complete Arduino generator and the catalogue it generates from,
 * usable headless. Blockly 12 in Node resolves `blockly/core` to its Node
 * entry, which brings its own jsdom window for XML; blocks live on a plain
 * `Blockly.Workspace` that is never rendered, so no DOM of ours is needed.
 */
import * as Blockly from 'blockly/core';
import * as english from 'blockly/msg/en';

import { text_of_board, type BoardText } from '../core/board_text/board_text';
import { build_source_map } from '../core/source_map/source_map';
import type { SourceMap } from '../core/source_map/source_map';
import { activePinOptions, registerBlockCatalogue } from './catalogue';
import { registerBlockFamilies } from './families';
import { createArduinoGenerator } from './generator';
import { packageRuntime } from './packages/package_runtime';
import type { ArduinoGenerator } from './generator';

/** The board a sketch is generated for when none is named: an Uno. */
export const k_default_board: BoardText = { package: 'arduino', architecture: 'avr', board: 'uno', options: [] };

/**
 * Defines every block and, when no block language was chosen yet, gives the
 * library's own blocks the English message table they build labels from.
 */
export function prepareBlocks(): void {
  if (!Blockly.Msg['CONTROLS_REPEAT_TITLE']) {
    Blockly.setLocale(english as unknown as Record<string, string>);
  }
  registerBlockCatalogue();
}

/** A generator with every built-in block family and the loaded block packages, for the given board. */
export function createBoardGenerator(board: BoardText | null = k_default_board): ArduinoGenerator {
  const generator = createArduinoGenerator();
  registerBlockFamilies(generator);
  packageRuntime().install(generator);
  generator.setBoardContext(board);
  return generator;
}

/** Loads a saved workspace state (the JSON the UI stores) into a fresh headless workspace. */
export function loadWorkspace(state: unknown): Blockly.Workspace {
  const workspace = new Blockly.Workspace();
  if (!state || typeof state !== 'object') return workspace;
  // Nothing listens on a headless workspace, and every create event would
  // serialise its whole block tree again.
  Blockly.Events.disable();
  try {
    Blockly.serialization.workspaces.load(state as Record<string, unknown>, workspace);
  } finally {
    Blockly.Events.enable();
  }
  return workspace;
}

export interface GeneratedSketch {
  code: string;
  sourceMap: SourceMap;
}

/** The sketch and its source map for a saved workspace on a board (whose pins the pin dropdowns offer). */
export function generateSketch(state: unknown, board: BoardText | null = k_default_board): GeneratedSketch {
  prepareBlocks();
  activePinOptions().activate(text_of_board(board));
  const workspace = loadWorkspace(state);
  try {
    const code = createBoardGenerator(board).workspaceToCode(workspace);
    return { code, sourceMap: build_source_map(code, 'sketch.ino') };
  } finally {
    workspace.dispose();
  }
}
