// Test helpers for the family generators: the block catalogue defined
// headless, a generator with every family registered, workspaces loaded from
// serialized block state, and stand-in shapes for types without a definition.
import 'blockly/blocks';
import * as Blockly from 'blockly/core';
import * as english from 'blockly/msg/en';

import type { BoardText } from '../../core/board_text/board_text';
import { strip_markers } from '../../core/codegen/markers';
import { k_default_board } from '../arduino';
import { registerBlockCatalogue } from '../catalogue';
import { createArduinoGenerator } from '../generator';
import type { ArduinoGenerator } from '../generator';
import { registerBlockFamilies } from './index';

// The library's own blocks build their labels from the message table.
Blockly.setLocale(english as unknown as Record<string, string>);
registerBlockCatalogue();

/**
 * Defines stand-in blocks for types that have a generator but no definition
 * (legacy aliases). Each shape reads "<kind> <part> ...": kind is
 * stmt, value or top; a part NAME is a value input, *NAME a statement input,
 * NAME=default a text field.
 */
export function defineStubBlocks(shapes: Record<string, string>): void {
  const definitions = Object.entries(shapes).map(([type, shape]) => {
    const [kind, ...parts] = shape.split(/\s+/);
    const args = parts.map((part) => {
      if (part.startsWith('*')) return { type: 'input_statement', name: part.slice(1) };
      const eq = part.indexOf('=');
      if (eq >= 0) return { type: 'field_input', name: part.slice(0, eq), text: part.slice(eq + 1) };
      return { type: 'input_value', name: part };
    });
    const definition: Record<string, unknown> = {
      type,
      message0: args.map((_, i) => `%${i + 1}`).join(' '),
      args0: args,
    };
    if (kind === 'stmt') Object.assign(definition, { previousStatement: null, nextStatement: null });
    if (kind === 'value') definition.output = null;
    return definition;
  });
  for (const definition of definitions) delete Blockly.Blocks[definition.type as string];
  Blockly.common.defineBlocksWithJsonArray(definitions);
}

/** A generator with every built-in family registered, for the given board. */
export function familyGenerator(board: BoardText | null = k_default_board): ArduinoGenerator {
  const gen = createArduinoGenerator();
  registerBlockFamilies(gen);
  gen.setBoardContext(board);
  return gen;
}

/** A headless workspace holding the given top blocks (serialized block state). */
export function workspaceWith(blocks: object[], variables: object[] = []): Blockly.Workspace {
  const workspace = new Blockly.Workspace();
  Blockly.serialization.workspaces.load({ blocks: { languageVersion: 0, blocks }, variables }, workspace);
  return workspace;
}

/** The sketch for the given top blocks, markers stripped. */
export function sketchOf(blocks: object[], options: { board?: BoardText | null; variables?: object[] } = {}): string {
  return strip_markers(familyGenerator(options.board).workspaceToCode(workspaceWith(blocks, options.variables)));
}

/** Serialized state of one block: fields, inputs (blocks), and the block connected below. */
export function b(type: string, fields: Record<string, unknown> = {}, inputs: Record<string, object> = {}, next?: object): object {
  const state: Record<string, unknown> = { type, fields };
  state.inputs = Object.fromEntries(Object.entries(inputs).map(([name, block]) => [name, { block }]));
  if (next) state.next = { block: next };
  return state;
}

/** A chain of statement blocks (or chains), each connected below the previous one. */
export function chain(...blocks: object[]): object {
  return blocks.reduceRight((below, block) => attachBelow(block, below));
}

function attachBelow(block: object, below: object): object {
  const state = block as { next?: { block: object } };
  return { ...state, next: { block: state.next ? attachBelow(state.next.block, below) : below } };
}

export const num = (value: number | string): object => b('math_number', { NUM: value });
export const txt = (text: string): object => b('text', { TEXT: text });

/** Places top blocks one below the other so their generation order is their list order. */
export function stacked(...blocks: object[]): object[] {
  return blocks.map((block, i) => ({ ...block, x: 0, y: i * 1000 }));
}
