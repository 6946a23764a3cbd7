// Rewrites a generated sketch for a debug or trace build: a checkpoint before the first statement of
// each block, a service call at the top of every loop body, the cooperative delay instead of delay(),
// and the runtime's start call at the top of setup(). Only statement boundaries the brace walk proves
// safe are used; other blocks are reported instead of guessed at.
import { read_block_marker } from '../codegen/markers';
import { t } from '../../i18n/i18n';
import { blank_code } from './code_text';
import { block_token } from './protocol';

/** Trace index of a checkpoint whose block is not tracked. */
export const k_no_trace_index = 65535;

export const k_runtime_prefix = '__zarn_debug';
export const k_start_call = `${k_runtime_prefix}_begin();`;
export const k_service_call = `${k_runtime_prefix}_service();`;
export const k_delay_name = `${k_runtime_prefix}_delay`;

export interface InstrumentOptions {
  mode: 'breakpoint' | 'trace';
  breakpoints: ReadonlySet<string>;
  /** Trace mode: how many blocks get an index. */
  trackLimit: number;
}

export interface Instrumented {
  code: string;
  /** Token to block id of every block with a checkpoint. */
  tokens: Map<string, string>;
  instrumented: string[];
  /** Breakpoints on blocks without a checkpoint, sorted. */
  skippedBreakpoints: string[];
  unsupported: string[];
  /** Trace mode: index to block id, and the blocks beyond the limit. */
  traceBlocks: string[];
  omitted: string[];
}

export type InstrumentResult = { ok: true; value: Instrumented } | { ok: false; error: string };

const k_not_function_names = new Set(['if', 'for', 'while', 'switch', 'catch', 'sizeof', 'alignas', 'decltype', 'noexcept']);
const k_control_heads = new Set(['if', 'for', 'while', 'switch', 'catch']);
const k_loop_heads = new Set(['for', 'while', 'do']);

interface Brace {
  body: boolean;
  loop: boolean;
  wasDo: boolean;
}

/** What the last significant piece of code before the current position was. */
interface Previous {
  char: string;
  word: string;
  /** For ")": the word before its "(". */
  headWord: string;
}

type Insertion = { column: number; text: string } | { column: number; replace: number; text: string };

/** The brace walk over the blanked code, one line at a time. */
class BraceWalk {
  readonly stack: Brace[] = [];
  parens = 0;
  atStatementStart = false;
  lastClosedDo = false;
  setupColumn: { line: number; column: number } | null = null;
  private previous: Previous = { char: '', word: '', headWord: '' };
  private readonly parenWords: string[] = [];

  get inBody(): boolean {
    return this.stack.length > 0 && this.stack[this.stack.length - 1].body;
  }

  /** Walks one blanked line; returns the insertions its braces and delay calls ask for. */
  walk(text: string, lineIndex: number, labelEnd: number): Insertion[] {
    const insertions: Insertion[] = [];
    let i = 0;
    while (i < text.length) {
      const c = text[i];
      const word = /^[A-Za-z_]\w*/.exec(text.slice(i));
      if (word) {
        this.onWord(word[0], text, i, insertions);
        i += word[0].length;
        continue;
      }
      if (c === ' ' || c === '\t' || c === '\r') {
        i += 1;
        continue;
      }
      this.onPunctuation(c, lineIndex, i, insertions);
      // A label ends where a statement may start.
      if (i + 1 === labelEnd) this.atStatementStart = this.inBody && this.parens === 0;
      i += c === ':' && text[i + 1] === ':' ? 2 : 1;
    }
    return insertions;
  }

  private onWord(word: string, text: string, at: number, insertions: Insertion[]): void {
    const before = text.slice(0, at).trimEnd();
    const memberCall = /(?:\.|::|>)$/.test(before);
    if (word === 'delay' && this.inBody && !memberCall && /^delay\s*\(/.test(text.slice(at))) {
      insertions.push({ column: at, replace: word.length, text: k_delay_name });
    }
    this.atStatementStart = false;
    this.lastClosedDo = false;
    this.previous = { char: '', word, headWord: '' };
  }

  private onPunctuation(c: string, line: number, column: number, insertions: Insertion[]): void {
    const previous = this.previous;
    this.previous = { char: c, word: '', headWord: '' };
    this.atStatementStart = false;
    this.lastClosedDo = false;
    if (c === '(' || c === '[') {
      this.parenWords.push(c === '(' ? previous.word : '');
      this.parens += 1;
    } else if (c === ')' || c === ']') {
      this.parens = Math.max(0, this.parens - 1);
      this.previous.headWord = this.parenWords.pop() ?? '';
    } else if (c === '{') {
      this.openBrace(previous, line, column, insertions);
    } else if (c === '}') {
      const closed = this.stack.pop();
      this.lastClosedDo = closed?.wasDo ?? false;
      this.atStatementStart = this.inBody && this.parens === 0;
    } else if (c === ';') {
      this.atStatementStart = this.inBody && this.parens === 0;
    }
  }

  private openBrace(previous: Previous, line: number, column: number, insertions: Insertion[]): void {
    const outside = this.parens === 0;
    let brace: Brace = { body: false, loop: false, wasDo: false };
    if (!this.inBody) {
      const isFunction = outside && previous.char === ')' && previous.headWord !== '' && !k_not_function_names.has(previous.headWord);
      if (isFunction) {
        brace = { body: true, loop: false, wasDo: false };
        if (previous.headWord === 'setup' && this.stack.length === 0 && !this.setupColumn) this.setupColumn = { line, column: column + 1 };
      }
    } else if (outside) {
      const afterHead = previous.char === ')' && k_control_heads.has(previous.headWord);
      const afterKeyword = ['else', 'do', 'try'].includes(previous.word);
      const afterStatement = ['{', '}', ';'].includes(previous.char);
      if (afterHead || afterKeyword || afterStatement) {
        const head = afterHead ? previous.headWord : previous.word;
        brace = { body: true, loop: k_loop_heads.has(head), wasDo: head === 'do' };
      }
    }
    this.stack.push(brace);
    if (brace.loop) insertions.push({ column: column + 1, text: ` ${k_service_call}` });
    this.atStatementStart = brace.body && outside;
  }
}

/** Column just past the colon of a label line (case …:, default:, name:), or -1. */
function labelEnd(blanked: string): number {
  const match = /^\s*(?:case\b[^;]*?[^:]|default\s*|[A-Za-z_]\w*\s*):(?!:)/.exec(blanked);
  if (!match) return -1;
  if (!/^\s*(?:case|default)\b/.test(blanked) && /^\s*(?:public|private|protected)\b/.test(blanked)) return -1;
  return match[0].length;
}

function applyInsertions(line: string, insertions: Insertion[]): string {
  let out = line;
  for (const insertion of [...insertions].sort((a, b) => b.column - a.column)) {
    const replace = 'replace' in insertion ? insertion.replace : 0;
    out = out.slice(0, insertion.column) + insertion.text + out.slice(insertion.column + replace);
  }
  return out;
}

function checkpointCall(token: string, breakpoint: boolean, traceIndex: number): string {
  return `${k_runtime_prefix}_checkpoint(F("${token}"), ${breakpoint ? 1 : 0}, ${traceIndex});`;
}

interface Plan {
  /** Block of each line that carries a marker. */
  blocks: (string | null)[];
  /** Lines where a block gets its checkpoint, with where in the line (-1: a line of its own before it). */
  checkpoints: Map<number, { blockId: string; column: number }>;
  insertions: Insertion[][];
  setup: { line: number; column: number } | null;
  unsupported: Set<string>;
}

function plan(code: string, blanked: string): Plan {
  const lines = code.split('\n');
  const blankedLines = blanked.split('\n');
  const walk = new BraceWalk();
  const result: Plan = { blocks: [], checkpoints: new Map(), insertions: [], setup: null, unsupported: new Set() };
  const instrumented = new Set<string>();
  const candidates = new Set<string>();
  lines.forEach((line, index) => {
    const text = blankedLines[index];
    const blockId = read_block_marker(line)?.blockId ?? null;
    result.blocks.push(blockId);
    const label = labelEnd(text);
    if (blockId !== null && walk.inBody && !instrumented.has(blockId)) {
      candidates.add(blockId);
      const trimmed = text.trimStart();
      const startsBadly =
        trimmed === '' || /^[{};#]/.test(trimmed) || /^(?:else|catch)\b/.test(trimmed) || (walk.lastClosedDo && /^while\b/.test(trimmed));
      if (walk.atStatementStart && walk.parens === 0 && label >= 0) {
        result.checkpoints.set(index, { blockId, column: label });
        instrumented.add(blockId);
      } else if (walk.atStatementStart && walk.parens === 0 && !startsBadly) {
        result.checkpoints.set(index, { blockId, column: -1 });
        instrumented.add(blockId);
      }
    }
    result.insertions.push(walk.walk(text, index, label));
  });
  result.setup = walk.setupColumn;
  for (const blockId of candidates) if (!instrumented.has(blockId)) result.unsupported.add(blockId);
  return result;
}

export function instrument_sketch(code: string, options: InstrumentOptions): InstrumentResult {
  const blanked = blank_code(code, { preprocessor: true });
  if (/\bdo\b(?!\s*\{)/.test(blanked)) return { ok: false, error: t('editor:blockDebug.doWithoutBraces') };
  const found = plan(code, blanked);
  if (!found.setup) return { ok: false, error: t('editor:blockDebug.noTopLevelSetup') };
  const value: Instrumented = {
    code: '',
    tokens: new Map(),
    instrumented: [],
    skippedBreakpoints: [],
    unsupported: [...found.unsupported],
    traceBlocks: [],
    omitted: [],
  };
  const lines = code.split('\n');
  const out: string[] = [];
  lines.forEach((line, index) => {
    const insertions = [...found.insertions[index]];
    if (found.setup?.line === index) insertions.push({ column: found.setup.column, text: ` ${k_start_call}` });
    const checkpoint = found.checkpoints.get(index);
    if (checkpoint) {
      const token = block_token(checkpoint.blockId);
      value.tokens.set(token, checkpoint.blockId);
      value.instrumented.push(checkpoint.blockId);
      let traceIndex = k_no_trace_index;
      if (options.mode === 'trace') {
        if (value.traceBlocks.length < options.trackLimit) traceIndex = value.traceBlocks.push(checkpoint.blockId) - 1;
        else value.omitted.push(checkpoint.blockId);
      }
      const call = checkpointCall(token, options.breakpoints.has(checkpoint.blockId), traceIndex);
      if (checkpoint.column >= 0) insertions.push({ column: checkpoint.column, text: ` ${call}` });
      else out.push(`${/^\s*/.exec(line)?.[0] ?? ''}${call}`);
    }
    out.push(applyInsertions(line, insertions));
  });
  value.code = out.join('\n');
  const covered = new Set(value.instrumented);
  value.skippedBreakpoints = [...options.breakpoints].filter((id) => !covered.has(id)).sort();
  return { ok: true, value };
}
