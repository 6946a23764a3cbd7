// The compiler's GIMPLE dump of one translation unit, read into functions and statements, and which
// statements of a function run on every path through it. Anything the reader does not understand
// makes the function unsupported rather than guessed.

export interface SourceLocation {
  file: string;
  line: number;
  column: number;
}

export interface GimpleStatement {
  text: string;
  location: SourceLocation | null;
}

export interface GimpleFunction {
  name: string;
  parameters: string[];
  statements: GimpleStatement[];
  supported: boolean;
}

const k_header = /^[\w :*&]+? ([A-Za-z_][\w:]*)(?:\([^()]*\))? \(([^()]*)\)$/;
const k_parameter = /^(?:uint(?:8|16|32)_t|int(?:8|16|32)_t|unsigned char|unsigned int|int|bool|char) ([A-Za-z_]\w*)$/;
const k_location = /^\[([^\]]+):(\d+):(\d+)\] |\s*\[([^\]]+):(\d+):(\d+)\]$/;
const k_call = /^(?:[A-Za-z_][\w.]* = )?([A-Za-z_][\w:]*) \(([^()]*)\);$/;
const k_label = /^<([^<>]+)>:$/;
const k_goto = /^goto <([^<>]+)>;$/;
const k_branch = /^if \(.*\) goto <([^<>]+)>; else goto <([^<>]+)>;$/;
const k_return = /^return(?: .*)?;$/;
const k_assignment = /^[A-Za-z_][\w.]*(?:\[[^\]]*\])? = .+;$/;
const k_declaration = /^[\w :*&]+ [A-Za-z_][\w.]*;$/;

const k_max_statements = 2000;

function located(line: string): GimpleStatement {
  const match = k_location.exec(line);
  if (!match) return { text: line, location: null };
  const [file, row, column] = match[1] !== undefined ? [match[1], match[2], match[3]] : [match[4], match[5], match[6]];
  return { text: line.replace(k_location, '').trim(), location: { file, line: Number(row), column: Number(column) } };
}

/** The functions of a dump, in order. */
export function parse_gimple(text: string): GimpleFunction[] {
  const functions: GimpleFunction[] = [];
  let current: GimpleFunction | null = null;
  let depth = 0;
  for (const raw of text.split('\n')) {
    const line = raw.replace(/\r$/, '').trim();
    if (current === null) {
      const header = k_header.exec(line);
      if (header) {
        const parameters = header[2].trim() === '' ? [] : header[2].split(', ');
        const names = parameters.map((parameter) => k_parameter.exec(parameter)?.[1]);
        current = { name: header[1], parameters: names.map((name) => name ?? ''), statements: [], supported: names.every((name) => name !== undefined) };
        depth = 0;
      }
      continue;
    }
    if (line === '{') {
      depth += 1;
      if (depth > 1) current.supported = false;
    } else if (line === '}') {
      depth -= 1;
      if (depth === 0) {
        functions.push(current);
        current = null;
      }
    } else if (line !== '' && depth > 0) {
      current.statements.push(located(line));
    }
  }
  return functions;
}

type Successors = number[];

// The statements each statement leads to; `end` stands for leaving the function. None when a jump
// goes backwards, names no label, or a statement is of a kind the analysis does not know.
function flow(statements: readonly GimpleStatement[], end: number): Successors[] | null {
  const labels = new Map<string, number>();
  statements.forEach((statement, index) => {
    const label = k_label.exec(statement.text);
    if (label) labels.set(label[1], index);
  });
  const successors: Successors[] = [];
  for (const [index, { text }] of statements.entries()) {
    const forward = (label: string) => {
      const target = labels.get(label);
      return target !== undefined && target > index ? target : null;
    };
    const jump = k_goto.exec(text);
    const branch = k_branch.exec(text);
    if (jump || branch) {
      const targets = (jump ? [jump[1]] : [branch![1], branch![2]]).map(forward);
      if (targets.some((target) => target === null)) return null;
      successors.push(targets as number[]);
    } else if (k_return.test(text)) {
      successors.push([end]);
    } else if (k_call.test(text) || k_label.test(text) || text === 'GIMPLE_NOP' || k_assignment.test(text) || k_declaration.test(text)) {
      successors.push([index + 1]);
    } else {
      return null;
    }
  }
  return successors;
}

function reaches_end(successors: readonly Successors[], end: number, removed: number): boolean {
  const seen = new Set<number>();
  const stack = removed === 0 ? [] : [0];
  while (stack.length > 0) {
    const node = stack.pop()!;
    if (node === end) return true;
    if (seen.has(node)) continue;
    seen.add(node);
    for (const next of successors[node]) if (next !== removed) stack.push(next);
  }
  return false;
}

/** Per statement, whether it runs on every path from the first statement to the end; none when unsupported. */
export function must_execute(fn: GimpleFunction): boolean[] | null {
  if (!fn.supported || fn.statements.length > k_max_statements) return null;
  const end = fn.statements.length;
  if (end === 0) return [];
  const successors = flow(fn.statements, end);
  if (!successors || !reaches_end(successors, end, -1)) return null;
  return fn.statements.map((_, index) => !reaches_end(successors, end, index));
}
