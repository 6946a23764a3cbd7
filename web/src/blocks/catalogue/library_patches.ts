// Changes to the library's own blocks: recolouring, typed returns and the
// call prefix of procedures, and the function pickers.

import * as Blockly from 'blockly/core';
import type { Block } from 'blockly/core';

import { k_colours } from './colours';
import { k_return_type } from './dropdowns';

type Definition = { init?: (this: Block) => void; onchange?: (this: Block, event: Blockly.Events.Abstract) => void } & Record<string, unknown>;

const k_recoloured: Record<string, string> = {
  controls_if: k_colours.logic,
  ...Object.fromEntries(['controls_repeat_ext', 'controls_whileUntil', 'controls_for', 'controls_flow_statements'].map((t) => [t, k_colours.loops])),
  ...Object.fromEntries(['logic_boolean', 'logic_compare', 'logic_operation', 'logic_negate', 'logic_ternary'].map((t) => [t, k_colours.logic])),
  ...Object.fromEntries(
    [
      'math_number',
      'math_arithmetic',
      'math_single',
      'math_trig',
      'math_constant',
      'math_number_property',
      'math_round',
      'math_modulo',
      'math_constrain',
      'math_random_int',
      'math_random_float',
      'math_atan2',
      'math_change',
    ].map((t) => [t, k_colours.math]),
  ),
};

/** Runs `after` once the definition's own init has run; applied once per definition and marker. */
function afterInit(type: string, marker: string, after: (block: Block) => void): void {
  const definition = Blockly.Blocks[type] as Definition | undefined;
  if (!definition || definition[marker]) return;
  const init = definition.init;
  definition.init = function (this: Block) {
    init?.call(this);
    after(this);
  };
  definition[marker] = true;
}

function addOnChange(type: string, marker: string, handler: (block: Block, event: Blockly.Events.Abstract) => void): void {
  const definition = Blockly.Blocks[type] as Definition | undefined;
  if (!definition || definition[marker]) return;
  const onchange = definition.onchange;
  definition.onchange = function (this: Block, event: Blockly.Events.Abstract) {
    onchange?.call(this, event);
    handler(this, event);
  };
  definition[marker] = true;
}

/** The output check of a call to the typed function `name` of the block's workspace. */
export function returnTypeCheck(workspace: Blockly.Workspace, name: string): string {
  const definition = workspace.getBlocksByType('procedures_defreturn', false).find((b) => b.getFieldValue('NAME') === name);
  const type = definition?.getFieldValue('RET_TYPE') ?? 'int';
  if (type === 'bool') return 'Boolean';
  if (type === 'String' || type === 'char') return 'String';
  return 'Number';
}

/** Keeps a call block's output check in line with its function's return type, outside flyouts. */
export function followReturnType(block: Block, name: string): void {
  if (block.isInFlyout || !block.outputConnection) return;
  const check = returnTypeCheck(block.workspace, name);
  const current = block.outputConnection.getCheck();
  if (!current || current.length !== 1 || current[0] !== check) block.setOutput(true, check);
}

function withCallPrefix(block: Block, emptyName: string, tooltip: string): void {
  if (block.getField('NAME') && block.getFieldValue('NAME') === '') block.setFieldValue(emptyName, 'NAME');
  const top = block.getInput('TOPROW');
  if (top && !block.getField('ZARN_CALL_PREFIX')) top.insertFieldAt(0, new Blockly.FieldLabel('调用函数'), 'ZARN_CALL_PREFIX');
  block.setTooltip(tooltip);
}

function patchProcedures(): void {
  afterInit('procedures_defreturn', 'zarnTypedReturn', (block) => {
    const input = block.getInput('RETURN');
    if (input && !block.getField('RET_TYPE')) {
      input.appendField('类型').appendField(new Blockly.FieldDropdown(k_return_type.map(([c, v]) => [c, v] as [string, string])), 'RET_TYPE');
    }
    block.setTooltip('定义有返回值函数，可设置返回类型。');
    block.setCommentText(null);
  });
  afterInit('procedures_defnoreturn', 'zarnTooltip', (block) => {
    block.setTooltip('定义无返回值函数。');
    block.setCommentText(null);
  });
  afterInit('procedures_callreturn', 'zarnCallPrefix', (block) => withCallPrefix(block, 'myValue', '调用有返回值函数'));
  addOnChange('procedures_callreturn', 'zarnReturnCheck', (block) => followReturnType(block, block.getFieldValue('NAME') ?? ''));
  afterInit('procedures_callnoreturn', 'zarnCallPrefix', (block) => withCallPrefix(block, 'myFunction', '调用无返回值函数'));
  afterInit('procedures_ifreturn', 'zarnHelp', (block) => block.setHelpUrl(''));
}

/** Applies the changes to the library's blocks; each is applied once. */
export function patchLibraryBlocks(): void {
  for (const [type, colour] of Object.entries(k_recoloured)) afterInit(type, 'zarnRecoloured', (block) => block.setColour(colour));
  try {
    patchProcedures();
  } catch {
    console.warn('[Blockly] Failed to patch procedure blocks');
  }
}

/** Options of a function picker: the distinct names of the workspace's definitions of that kind. */
export function functionPickerOptions(workspace: Blockly.Workspace | null, returns: boolean): [string, string][] {
  const type = returns ? 'procedures_defreturn' : 'procedures_defnoreturn';
  const names: string[] = [];
  for (const definition of workspace?.getBlocksByType(type, true) ?? []) {
    const name = String(definition.getFieldValue('NAME') ?? '').trim();
    if (name !== '' && !names.includes(name)) names.push(name);
  }
  if (names.length === 0) names.push(returns ? 'myValue' : 'myFunction');
  return names.map((name) => [name, name]);
}
