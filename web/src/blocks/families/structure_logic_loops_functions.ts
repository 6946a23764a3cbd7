// Generators of the program structure blocks (global definitions, setup,
// loop), conditions, loops and jumps, and functions with typed returns.
import type { Block } from 'blockly/core';

import {
  coerce_return_value,
  default_literal,
  normalize_return_type,
} from '../../core/codegen/types';
import type { ArduinoGenerator } from '../generator';
import { body, fieldOr, lines, register, valueOr } from './family_support';

const compareOperators: Record<string, string> = {
  EQ: '==',
  NEQ: '!=',
  LT: '<',
  LTE: '<=',
  GT: '>',
  GTE: '>=',
};

/** Return type of the function around a block: a C++ type, "void", or "auto" outside any function. */
export function enclosingFunctionType(block: Block): string {
  for (let current = block.getSurroundParent(); current; current = current.getSurroundParent()) {
    if (current.type === 'procedures_defreturn') return normalize_return_type(fieldOr(current, 'RET_TYPE', 'int'));
    if (current.type === 'procedures_defnoreturn') return 'void';
  }
  return 'auto';
}

function returnStatement(type: string, value: string): string {
  if (type === 'void') return 'return;';
  if (type === 'auto') return `return ${value === '' ? '0' : value};`;
  return `return ${coerce_return_value(type, value)};`;
}

function loopBody(gen: ArduinoGenerator, block: Block, name: string): string {
  return gen.addLoopTrap(body(gen, block, name), block);
}

/** Removes one leading two-blank indent from each line. */
function dedentOnce(code: string): string {
  return code
    .split('\n')
    .map((line) => (line.startsWith('  ') ? line.slice(2) : line))
    .join('\n');
}

/** The parameter names of a procedure block's mutation. */
function procedureArguments(block: Block): string[] {
  const holder = block as Block & { arguments_?: unknown; getVars?: () => string[] };
  if (Array.isArray(holder.arguments_)) return holder.arguments_.map((name) => String(name));
  return holder.getVars ? holder.getVars() : [];
}

/** C parameter names: sanitised, numbered when empty, made unique with _2, _3, ... */
export function parameterNames(gen: ArduinoGenerator, names: string[]): string[] {
  const used = new Set<string>();
  return names.map((name, index) => {
    const base = gen.toVariableName(name === '' ? `arg${index + 1}` : name);
    let candidate = base;
    for (let suffix = 2; used.has(candidate); ++suffix) candidate = `${base}_${suffix}`;
    used.add(candidate);
    return candidate;
  });
}

function procedureName(gen: ArduinoGenerator, block: Block, fallback: string): string {
  return gen.toVariableName(fieldOr(block, 'NAME', fallback));
}

function defineProcedure(gen: ArduinoGenerator, block: Block, returning: boolean): string {
  const name = procedureName(gen, block, returning ? 'myValue' : 'myFunction');
  const params = parameterNames(gen, procedureArguments(block))
    .map((param) => `int ${param}`)
    .join(', ');
  const stack = body(gen, block, 'STACK');
  const code = stack.trim() === '' ? '' : stack;
  if (!returning) {
    gen.addDeclaration(`fn_${name}`, `void ${name}(${params}) {\n${code}}\n`);
    return '';
  }
  const type = normalize_return_type(fieldOr(block, 'RET_TYPE', 'int'));
  const value = valueOr(gen, block, 'RETURN', default_literal(type));
  gen.addDeclaration(`fn_${name}`, `${type} ${name}(${params}) {\n${code}return ${coerce_return_value(type, value)};\n}\n`);
  return '';
}

function callArguments(gen: ArduinoGenerator, block: Block): string {
  return procedureArguments(block)
    .map((_, index) => valueOr(gen, block, `ARG${index}`, '0'))
    .join(', ');
}

function switchCaseCount(block: Block): number {
  let count = 0;
  while (block.getInput(`CASE_VAL${count}`)) ++count;
  return count;
}

/** Whether a case body ends in a jump; the block markers in it are comments and do not count. */
function endsInJump(code: string): boolean {
  const bare = code.replace(/\/\*[\s\S]*?\*\//g, '').trim();
  return /(^|[\s;{}])(break|continue|return)\b[^;]*;$/.test(bare);
}

function registerStructure(gen: ArduinoGenerator): void {
  register(gen, ['controls_global_defs_custom'], (block) => {
    const code = dedentOnce(body(gen, block)).trim();
    if (code !== '') gen.customGlobals_.push(code);
    return '';
  });
  register(gen, ['controls_setup_custom', 'arduino_setup', 'base_setup'], (block) => {
    const code = body(gen, block).trimEnd();
    if (code.trim() !== '') gen.customSetups_.push(code);
    return '';
  });
  register(gen, ['controls_loop_custom', 'arduino_loop', 'base_loop'], (block) => {
    const code = body(gen, block).trimEnd();
    if (code.trim() !== '') gen.customLoops_.push(code);
    return '';
  });
}

function registerLogic(gen: ArduinoGenerator): void {
  const atomic = gen.ORDER_ATOMIC;
  register(gen, ['logic_boolean'], (block) => [fieldOr(block, 'BOOL', 'TRUE') === 'TRUE' ? 'true' : 'false', atomic]);
  register(gen, ['logic_compare'], (block) => {
    const op = compareOperators[fieldOr(block, 'OP', 'EQ')] ?? '==';
    return [`(${valueOr(gen, block, 'A', '0')} ${op} ${valueOr(gen, block, 'B', '0')})`, atomic];
  });
  register(gen, ['logic_operation'], (block) => {
    const op = fieldOr(block, 'OP', 'AND') === 'OR' ? '||' : '&&';
    return [`(${valueOr(gen, block, 'A', 'false')} ${op} ${valueOr(gen, block, 'B', 'false')})`, atomic];
  });
  register(gen, ['logic_negate'], (block) => [`!(${valueOr(gen, block, 'BOOL', 'false')})`, atomic]);
  const ternary = (block: Block): string =>
    `((${valueOr(gen, block, 'IF', 'false')}) ? (${valueOr(gen, block, 'THEN', '0')}) : (${valueOr(gen, block, 'ELSE', '0')}))`;
  register(gen, ['logic_ternary'], (block) => [ternary(block), atomic]);
  register(gen, ['logic_ternary_stmt_custom'], (block) => lines(`${ternary(block)};`));

  register(gen, ['controls_if'], (block) => {
    let code = '';
    for (let i = 0; block.getInput(`IF${i}`); ++i) {
      const head = `if (${valueOr(gen, block, `IF${i}`, 'false')}) {\n`;
      code += (i === 0 ? head : ` else ${head}`) + body(gen, block, `DO${i}`) + '}';
    }
    if (block.getInput('ELSE')) code += ` else {\n${body(gen, block, 'ELSE')}}`;
    return `${code}\n`;
  });

  register(gen, ['controls_switch_custom'], (block) => {
    const parts = [`switch (${valueOr(gen, block, 'COND', '0')}) {`];
    for (let i = 0, n = switchCaseCount(block); i < n; ++i) {
      const caseBody = body(gen, block, `CASE_DO${i}`);
      parts.push(`case ${valueOr(gen, block, `CASE_VAL${i}`, '0')}: {`, caseBody);
      if (!endsInJump(caseBody)) parts.push('break;');
      parts.push('}');
    }
    if (block.getInput('DEFAULT')) parts.push('default: {', body(gen, block, 'DEFAULT'), '}');
    parts.push('}');
    return lines(...parts);
  });
}

function registerLoops(gen: ArduinoGenerator): void {
  register(gen, ['controls_repeat_ext'], (block) => {
    const times = block.getField('TIMES') ? String(Number(block.getFieldValue('TIMES'))) : valueOr(gen, block, 'TIMES', '0');
    return lines(`for (int i = 0; i < ${times}; i++) {`, loopBody(gen, block, 'DO'), '}');
  });
  register(gen, ['controls_whileUntil'], (block) => {
    const cond = valueOr(gen, block, 'BOOL', 'false');
    const test = fieldOr(block, 'MODE', 'WHILE') === 'UNTIL' ? `!(${cond})` : cond;
    return lines(`while (${test}) {`, loopBody(gen, block, 'DO'), '}');
  });
  register(gen, ['controls_for'], (block) => {
    const v = gen.toVariableName(block.getField('VAR')?.getText() || 'i');
    const from = valueOr(gen, block, 'FROM', '0');
    const to = valueOr(gen, block, 'TO', '0');
    const by = valueOr(gen, block, 'BY', '1');
    return lines(
      `for (int ${v} = ${from}; (${by}) >= 0 ? ${v} <= ${to} : ${v} >= ${to}; ${v} += (${by})) {`,
      loopBody(gen, block, 'DO'),
      '}',
    );
  });
  register(gen, ['controls_do_while_custom'], (block) =>
    lines('do {', loopBody(gen, block, 'DO'), `} while (${valueOr(gen, block, 'COND', 'false')});`),
  );
  register(gen, ['controls_flow_action_custom'], (block) => {
    const action = fieldOr(block, 'ACTION', 'BREAK');
    return lines(action === 'CONTINUE' ? 'continue;' : action === 'RETURN' ? 'return;' : 'break;');
  });
  register(gen, ['controls_flow_statements'], (block) =>
    lines(fieldOr(block, 'FLOW', 'BREAK') === 'CONTINUE' ? 'continue;' : 'break;'),
  );
  const label = (block: Block): string => gen.toIdentifier(fieldOr(block, 'LABEL', 'label1'));
  register(gen, ['controls_label_custom'], (block) => lines(`${label(block)}: ;`));
  register(gen, ['controls_goto_custom'], (block) => lines(`goto ${label(block)};`));
}

function registerFunctions(gen: ArduinoGenerator): void {
  const atomic = gen.ORDER_ATOMIC;
  register(gen, ['procedures_defnoreturn'], (block) => defineProcedure(gen, block, false));
  register(gen, ['procedures_defreturn'], (block) => defineProcedure(gen, block, true));
  register(gen, ['procedures_callreturn'], (block) => [
    `${procedureName(gen, block, 'myValue')}(${callArguments(gen, block)})`,
    atomic,
  ]);
  register(gen, ['procedures_callnoreturn'], (block) =>
    lines(`${procedureName(gen, block, 'myFunction')}(${callArguments(gen, block)});`),
  );
  register(gen, ['procedures_callnoreturn_picker'], (block) => lines(`${procedureName(gen, block, 'myFunction')}();`));
  register(gen, ['procedures_callreturn_picker'], (block) => [`${procedureName(gen, block, 'myValue')}()`, atomic]);

  register(gen, ['procedures_ifreturn'], (block) => {
    const holder = block as Block & { hasReturnValue_?: boolean };
    const type = enclosingFunctionType(block);
    const statement = holder.hasReturnValue_
      ? returnStatement(type, block.getInput('VALUE') ? gen.valueToCode(block, 'VALUE', atomic) : '')
      : 'return;';
    return lines(`if (${valueOr(gen, block, 'CONDITION', 'false')}) {`, statement, '}');
  });
  register(gen, ['procedures_return_void_custom'], () => lines('return;'));
  const returnValue = (block: Block): string =>
    returnStatement(enclosingFunctionType(block), block.getInput('VALUE') ? gen.valueToCode(block, 'VALUE', atomic) : '');
  register(gen, ['procedures_return_value_custom'], (block) => lines(returnValue(block)));
  register(gen, ['procedures_return_typed_custom'], (block) => {
    const type = normalize_return_type(fieldOr(block, 'TYPE', 'int'));
    return lines(`return ${coerce_return_value(type, valueOr(gen, block, 'VALUE', default_literal(type)))};`);
  });
  register(gen, ['procedures_ifreturn_value_custom'], (block) =>
    lines(`if (${valueOr(gen, block, 'COND', 'false')}) {`, returnValue(block), '}'),
  );
  register(gen, ['procedures_ifreturn_void_custom'], (block) =>
    lines(`if (${valueOr(gen, block, 'COND', 'false')}) {`, 'return;', '}'),
  );
}

/** Registers the generators of the structure, logic, loop and function blocks. */
export function registerStructureLogicLoopsFunctionsGenerators(gen: ArduinoGenerator): void {
  registerStructure(gen);
  registerLogic(gen);
  registerLoops(gen);
  registerFunctions(gen);
}
