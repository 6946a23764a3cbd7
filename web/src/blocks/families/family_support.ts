// Small helpers every block family uses to read a block's inputs and to lay
// out the statements it emits.
import type { Block } from 'blockly/core';

import type { ArduinoGenerator } from '../generator';

/** A generator function of one block type. */
export type BlockGenerator = (block: Block, generator: ArduinoGenerator) => [string, number] | string | null;

/** Code of a value input read at atomic precedence, or `fallback` when empty. */
export function valueOr(gen: ArduinoGenerator, block: Block, name: string, fallback: string): string {
  const code = block.getInput(name) ? gen.valueToCode(block, name, gen.ORDER_ATOMIC) : '';
  return code.trim() === '' ? fallback : code;
}

/** Text value of a field, or `fallback` when the field is missing or empty. */
export function fieldOr(block: Block, name: string, fallback: string): string {
  const value: unknown = block.getField(name) ? block.getFieldValue(name) : null;
  if (value === null || value === undefined) return fallback;
  const text = String(value);
  return text === '' ? fallback : text;
}

/** Statements of a statement input as generated (indented by the library). */
export function body(gen: ArduinoGenerator, block: Block, name = 'DO'): string {
  return block.getInput(name) ? gen.statementToCode(block, name) : '';
}

/**
 * Joins emitted lines, each followed by a newline. Pieces that already end in
 * a newline (generated statement bodies) pass as they are; empty ones vanish.
 */
export function lines(...parts: string[]): string {
  return parts
    .filter((part) => part !== '')
    .map((part) => (part.endsWith('\n') ? part : `${part}\n`))
    .join('');
}

/** Registers one generator under several block types. */
export function register(gen: ArduinoGenerator, types: string[], fn: BlockGenerator): void {
  for (const type of types) gen.forBlock[type] = fn;
}
