// Keeps the inputs of the initialised array blocks filled while the user
// edits them: number shadows for empty values, row literals for empty rows,
// and length shadows that follow the item count. Never runs in flyouts, and
// never touches a real block the user put into a length input.

import type * as Blockly from 'blockly/core';
import type { Block } from 'blockly/core';

type BlockState = Blockly.serialization.blocks.State;

type Remembered = Block & { zarnLiterals?: Map<number, string> };

function numberShadow(value: number | string): BlockState {
  return { type: 'math_number', fields: { NUM: value } };
}

function countInputs(block: Block, prefix: string): number {
  let count = 0;
  while (block.getInput(`${prefix}${count}`)) count += 1;
  return count;
}

/** A length input that holds nothing or a number shadow shows `value`. */
function followCount(block: Block, name: string, value: number): void {
  const connection = block.getInput(name)?.connection;
  if (!connection) return;
  const target = connection.targetBlock();
  if (!target) {
    connection.setShadowState(numberShadow(value));
  } else if (target.isShadow() && target.type === 'math_number' && String(target.getFieldValue('NUM')) !== String(value)) {
    target.setFieldValue(String(value), 'NUM');
  }
}

/** Empty VALUE inputs get numbers: what the slot held before, else its position from `start`. */
function fillValues(block: Remembered, start: number): number {
  const literals = (block.zarnLiterals ??= new Map());
  const count = countInputs(block, 'VALUE');
  for (let i = 0; i < count; i += 1) {
    const connection = block.getInput(`VALUE${i}`)?.connection;
    const target = connection?.targetBlock();
    if (target?.isShadow() && target.type === 'math_number') literals.set(i, String(target.getFieldValue('NUM')));
    if (connection && !target) connection.setShadowState(numberShadow(literals.get(i) ?? start + i));
  }
  return count;
}

function fillOneDimensional(block: Block): void {
  const count = fillValues(block, 1);
  followCount(block, 'LEN', Math.max(1, count));
}

function fillTwoDimensional(block: Block): void {
  const colsConnection = block.getInput('COLS')?.connection;
  if (colsConnection && !colsConnection.targetBlock()) colsConnection.setShadowState(numberShadow(3));
  const colsBlock = block.getInputTargetBlock('COLS');
  const parsed = colsBlock?.type === 'math_number' ? parseInt(String(colsBlock.getFieldValue('NUM')), 10) : NaN;
  const cols = Number.isNaN(parsed) ? 3 : Math.max(1, parsed);
  const rows = countInputs(block, 'ROW');
  for (let i = 0; i < rows; i += 1) {
    const connection = block.getInput(`ROW${i}`)?.connection;
    if (!connection || connection.targetBlock()) continue;
    const inputs = Object.fromEntries(Array.from({ length: cols }, (_, j) => [`VALUE${j}`, { shadow: numberShadow(i + j) }]));
    connection.setShadowState({ type: 'array_row_literal_custom', extraState: `<mutation items="${cols}"></mutation>`, inputs });
  }
  followCount(block, 'ROWS', Math.max(1, rows));
}

/** Brings an array block's shadows in line with its shape (outside flyouts only). */
export function fillArrayShadows(block: Block): void {
  if (block.isInFlyout || block.workspace.isFlyout || block.isDeadOrDying()) return;
  if (block.type === 'array_declare_1d_custom') fillOneDimensional(block);
  else if (block.type === 'array_declare_2d_init_custom') fillTwoDimensional(block);
  else if (block.type === 'array_row_literal_custom') fillValues(block, 1);
}
