// The code generator "Arduino": the library's CodeGenerator with the nine
// sections blocks contribute to, origin tracking for the source map, block
// and boundary markers, and the sketch composition.

import * as Blockly from 'blockly/core';
import type { Block, Workspace } from 'blockly/core';

import type { BoardText } from '../../core/board_text/board_text';
import { compose_sketch, compare_tags } from '../../core/codegen/compose';
import type { SectionEntry, SketchSections } from '../../core/codegen/compose';
import type { BoundaryPrefix, BoundarySection, Origin } from '../../core/codegen/markers';
import { block_marker, strip_markers, wrap_fragment } from '../../core/codegen/markers';
import { char_literal, escape_c_string, to_identifier, to_variable_name } from '../../core/codegen/naming';
import {
  array_element_literal,
  coerce_return_value,
  declaration_initial_value,
  default_literal,
  normalize_return_type,
  qualifier_prefix,
} from '../../core/codegen/types';

export const k_map_sections = ['includes_', 'definitions_', 'variables_', 'macros_', 'functions_', 'setups_'] as const;
export const k_list_sections = ['customGlobals_', 'customSetups_', 'customLoops_'] as const;
export type MapSectionName = (typeof k_map_sections)[number];
export type ListSectionName = (typeof k_list_sections)[number];
export type SectionName = MapSectionName | ListSectionName;

/** Top-level block types that make a workspace "structured". */
export const k_structure_block_types: ReadonlySet<string> = new Set([
  'controls_global_defs_custom',
  'controls_setup_custom',
  'arduino_setup',
  'base_setup',
  'controls_loop_custom',
  'arduino_loop',
  'base_loop',
]);

const k_setup_block_types = new Set(['controls_setup_custom', 'arduino_setup', 'base_setup']);
const k_definition_block_types = new Set(['controls_global_defs_custom', 'procedures_defnoreturn', 'procedures_defreturn']);
const k_function_definition_types = new Set(['procedures_defnoreturn', 'procedures_defreturn']);

interface Attribution extends Origin {
  code: string;
}

/** One write to a section entry, with the entry's code before it. */
interface SectionWrite {
  section: SectionName;
  tag: string;
  before: string | undefined;
}

/**
 * The Arduino generator. Families register their block generators in
 * `forBlock`; everything they share (sections, naming and type rules, pin
 * and serial rules) is a member of this object.
 */
export class ArduinoGenerator extends Blockly.CodeGenerator {
  readonly ORDER_ATOMIC = 0;
  readonly ORDER_MEMBER = 1;
  readonly ORDER_UNARY_POSTFIX = 1;
  readonly ORDER_FUNCTION_CALL = 2;
  readonly ORDER_MULTIPLICATION = 5;
  readonly ORDER_ADDITION = 6;
  readonly ORDER_NONE = 99;

  includes_!: Record<string, string>;
  declare definitions_: Record<string, string>;
  variables_!: Record<string, string>;
  macros_!: Record<string, string>;
  functions_!: Record<string, string>;
  setups_!: Record<string, string>;
  customGlobals_!: string[];
  customSetups_!: string[];
  customLoops_!: string[];

  /** Pins that have an explicit pin-mode block in this generation. */
  pinModeRegistry = new Set<string>();
  /** Whether the MsTimer2 loop hook was added in this generation. */
  mstimer2LoopHookAdded = false;

  private board: BoardText | null = null;
  /** How many boundaries each block has had of each prefix in this generation. */
  private boundaryCounts = new Map<string, number>();
  private generationStack: Block[] = [];
  /** The section of each statement generated as part of a chain, found once per chain. */
  private chainSections = new Map<Block, BoundarySection>();
  private valueCodes = new Map<Block, string[]>();
  private attributions = new Map<string, Attribution>();
  private sectionWrites: SectionWrite[] = [];
  private attachedVariableMap: Blockly.IVariableMap<Blockly.IVariableModel<Blockly.IVariableState>> | null = null;

  constructor() {
    super('Arduino');
    this.INDENT = '  ';
    this.nameDB_ = new Blockly.Names('');
    this.resetSections();
  }

  /** Sets the board the sketch is generated for, decoded where its text entered. The core version has no effect. */
  setBoardContext(board: BoardText | null, _coreVersion?: string): void {
    this.board = board;
  }

  /** The board the sketch is generated for (null: none); survives generations. */
  targetBoard(): BoardText | null {
    return this.board;
  }

  override init(workspace: Workspace): void {
    super.init(workspace);
    this.resetSections();
    this.pinModeRegistry = new Set();
    this.mstimer2LoopHookAdded = false;
    this.boundaryCounts = new Map();
    this.generationStack = [];
    this.chainSections = new Map();
    this.valueCodes = new Map();
    this.attributions = new Map();
    this.nameDB_?.reset();
    // reset() drops the variable map; keep the workspace's for block packages.
    if (this.attachedVariableMap) this.nameDB_?.setVariableMap(this.attachedVariableMap);
  }

  override workspaceToCode(workspace?: Workspace): string {
    if (!workspace) throw new Error('Arduino generator needs a workspace');
    const variableMap = workspace.getVariableMap();
    if (variableMap !== this.attachedVariableMap) {
      this.attachedVariableMap = variableMap;
      this.nameDB_?.setVariableMap(variableMap);
    }
    const structured = workspace.getTopBlocks(false).some((block) => k_structure_block_types.has(block.type));
    if (!structured) return super.workspaceToCode(workspace);

    this.init(workspace);
    const parts: string[] = [];
    for (const block of workspace.getTopBlocks(true)) {
      if (!canStandAlone(block)) continue;
      let code = this.blockToCode(block);
      if (Array.isArray(code)) code = code[0];
      if (code) parts.push(code);
    }
    return cleanGenerated(this.finish(parts.join('\n')));
  }

  /**
   * A statement chain is generated block after block rather than each next block inside the one
   * before it: every block's attribution window then holds only itself and what it contains, and
   * the stack stays flat however long the chain. Its blocks share one surrounding block, so their
   * section is looked up once rather than by walking back along the chain from each.
   */
  override blockToCode(block: Block | null, thisOnly?: boolean): string | [string, number] {
    if (!block || thisOnly || block.outputConnection) return this.generateBlock(block, thisOnly);
    const section = statementSection(block);
    let code = '';
    for (let current: Block | null = block; current; current = current.getNextBlock()) {
      this.chainSections.set(current, section);
      const own = this.generateBlock(current, true);
      code += typeof own === 'string' ? own : own[0];
    }
    return code;
  }

  private generateBlock(block: Block | null, thisOnly?: boolean): string | [string, number] {
    if (!block) return super.blockToCode(block, thisOnly);
    const mark = this.sectionWrites.length;
    const enclosing = this.enclosingStatementBlock();
    this.generationStack.push(block);
    let result: string | [string, number] = '';
    try {
      result = super.blockToCode(block, thisOnly);
      if (block.outputConnection && enclosing && Array.isArray(result) && result[0].trim() !== '') {
        const codes = this.valueCodes.get(enclosing) ?? [];
        codes.push(result[0]);
        this.valueCodes.set(enclosing, codes);
      }
      return result;
    } finally {
      this.attributeChanges(mark, block);
      this.generationStack.pop();
    }
  }

  override scrub_(block: Block, code: string): string {
    if (block.outputConnection) return code;
    let own = this.wrapExpressions(block, code);
    own = this.wrapBoundary(own, originOf(block), this.chainSections.get(block) ?? statementSection(block), 'exact', 'b');
    return insertBlockMarker(block, own);
  }

  override scrubNakedValue(line: string): string {
    return line;
  }

  override finish(loopCode: string): string {
    const sections: SketchSections = {
      includes: this.mapEntries('includes_'),
      definitions: this.mapEntries('definitions_'),
      variables: this.mapEntries('variables_'),
      macros: this.mapEntries('macros_'),
      functions: this.mapEntries('functions_'),
      customGlobals: this.listEntries('customGlobals_'),
      setups: this.mapEntries('setups_'),
      customSetups: this.listEntries('customSetups_'),
      customLoops: this.listEntries('customLoops_'),
    };
    const sketch = compose_sketch(sections, loopCode, (prefix, origin) => this.nextBoundaryId(prefix, origin));
    this.resetSections();
    this.isInitialized = false;
    return sketch;
  }

  override getVariableName(nameOrId: string): string {
    return this.attachedVariableMap ? super.getVariableName(nameOrId) : nameOrId;
  }

  // ----- Section operations -------------------------------------------------

  /** Stores `code` under `tag` unless some include already holds exactly that code. */
  addInclude(tag: string, code: string): void {
    addUnique(this.includes_, tag, code);
  }
  add_include(tag: string, code: string): void {
    this.addInclude(tag, code);
  }

  /** Stores `code` under `tag` unless some definition already holds exactly that code. */
  addDeclaration(tag: string, code: string): void {
    addUnique(this.definitions_, tag, code);
  }
  add_declaration(tag: string, code: string): void {
    this.addDeclaration(tag, code);
  }

  /** Stores `code` under `tag` unless some setup entry already holds exactly that code. */
  addSetup(tag: string, code: string): void {
    addUnique(this.setups_, tag, code);
  }
  add_setup(tag: string, code: string): void {
    this.addSetup(tag, code);
  }
  setops_setup(tag: string, code: string): void {
    this.addSetup(tag, code);
  }

  /** Stores or replaces a global variable entry (block packages). */
  addVariable(tag: string, code: string): void {
    this.variables_[tag] = code;
  }
  /** Stores or replaces a function entry (block packages). */
  addFunction(tag: string, code: string): void {
    this.functions_[tag] = code;
  }
  /** Stores or replaces a macro entry. */
  addMacro(tag: string, code: string): void {
    this.macros_[tag] = code;
  }

  /** Kept for block packages: the pin text unchanged. */
  createPinVar(_block: Block, pin: string): string {
    return pin;
  }

  // ----- Shared routines of the families ------------------------------------

  toIdentifier(text: string): string {
    return to_identifier(text);
  }
  toVariableName(text: string): string {
    return to_variable_name(text);
  }
  charLiteral(text: string): string {
    return char_literal(text);
  }
  escapeCString(text: string): string {
    return escape_c_string(text);
  }

  /** The field's displayed text, else its value (a variable id becomes its name), else `fallback`. */
  readNameField(block: Block, fieldName: string, fallback: string): string {
    const field = block.getField(fieldName);
    if (!field) return fallback;
    const text = (field.getText() ?? '').trim();
    if (text !== '') return text;
    const value: unknown = field.getValue();
    if (typeof value === 'string' && value !== '') {
      const variable = block.workspace.getVariableMap().getVariableById(value);
      return variable ? variable.getName() : value;
    }
    return fallback;
  }

  /** The value input's code (weakest precedence), else the variable name of the field. */
  readNameInput(block: Block, inputName: string, fieldName: string, fallback: string): string {
    const code = this.inputCode(block, inputName, this.ORDER_NONE).trim();
    if (code !== '') return code;
    return to_variable_name(this.readNameField(block, fieldName, fallback));
  }

  /** The value input `name`, else the field of the same name, else `fallback`. */
  valueOrField(block: Block, name: string, fallback: string): string {
    const code = this.inputCode(block, name, this.ORDER_ATOMIC);
    if (code !== '') return code;
    const value: unknown = block.getField(name) ? block.getFieldValue(name) : null;
    const text = value === null || value === undefined ? '' : String(value);
    return text !== '' ? text : fallback;
  }

  /** The code of a value input, or nothing when the block has no such input (the library would throw). */
  private inputCode(block: Block, name: string, order: number): string {
    return block.getInput(name) ? this.valueToCode(block, name, order) : '';
  }

  /** Starts the serial port unless a set-up block already did. */
  ensureSerial(baud = '115200'): void {
    if (!('serial' in this.setups_)) this.setups_['serial'] = `Serial.begin(${baud});`;
  }

  ensureMath(): void {
    this.addInclude('math', '#include <math.h>');
  }

  /** Puts the MsTimer2 run hook at the start of loop(), once per generation. */
  addMsTimer2LoopHook(): void {
    if (this.mstimer2LoopHookAdded) return;
    this.mstimer2LoopHookAdded = true;
    this.customLoops_.push('ZARN_MSTIMER2_RUN();');
  }

  /** Declares `name` as an int set to 0 unless a definition of that tag exists. */
  autoDeclare(name: string): void {
    if (!(name in this.definitions_)) this.definitions_[name] = `int ${name} = 0;`;
  }

  /** A pin-mode block claims `pin`: no automatic OUTPUT mode for it from now on. */
  registerPinMode(pin: string): void {
    const trimmed = pin.trim();
    this.pinModeRegistry.add(trimmed);
    delete this.setups_[`pinmode_pin_${to_identifier(pin)}`];
  }

  /** Output blocks set the pin to OUTPUT unless a pin-mode block handles it. */
  applyOutputPinRule(pin: string): void {
    const tag = `pinmode_pin_${to_identifier(pin)}`;
    if (this.pinModeRegistry.has(pin.trim()) || tag in this.setups_) return;
    this.setups_[tag] = `pinMode(${pin}, OUTPUT);`;
  }

  normalizeReturnType(type: string): string {
    return normalize_return_type(type);
  }
  defaultLiteral(type: string): string {
    return default_literal(type);
  }
  declarationInitialValue(type: string, value: string): string {
    return declaration_initial_value(type, value);
  }
  arrayElementLiteral(type: string, value: string): string {
    return array_element_literal(type, value);
  }
  coerceReturnValue(type: string, value: string): string {
    return coerce_return_value(type, value);
  }
  qualifierPrefix(qualifier: string): string {
    return qualifier_prefix(qualifier);
  }

  // ----- Origins and boundaries ---------------------------------------------

  /**
   * The next boundary id of the block `origin` names: the prefix, the block's id and how many boundaries of
   * that prefix the block has had. It depends on nothing another block does, so adding or removing a block
   * leaves the other pieces' text as it was; the count last keeps the id from ending in white space.
   */
  nextBoundaryId(prefix: BoundaryPrefix, origin: Origin): string {
    const key = `${prefix}:${origin.blockId}`;
    const count = (this.boundaryCounts.get(key) ?? 0) + 1;
    this.boundaryCounts.set(key, count);
    return `${key}:${count.toString(36)}`;
  }

  /** The block that created or last changed a section entry, when its code is still that. */
  originOfEntry(section: SectionName, tag: string, code: string): Origin | null {
    const attribution = this.attributions.get(attributionKey(section, tag));
    return attribution && attribution.code === code ? { blockId: attribution.blockId, blockType: attribution.blockType } : null;
  }

  private wrapBoundary(code: string, origin: Origin | null, section: BoundarySection, confidence: 'exact' | 'medium', prefix: BoundaryPrefix): string {
    if (!origin || code.trim() === '') return code;
    return wrap_fragment(code, origin, { boundaryId: this.nextBoundaryId(prefix, origin), section, confidence });
  }

  private wrapExpressions(block: Block, code: string): string {
    const codes = this.valueCodes.get(block) ?? [];
    this.valueCodes.delete(block);
    const spans = new Map<string, { start: number; end: number }>();
    // Search the text without the markers of nested statements (same lines),
    // so a short value never matches inside a marker's hex payload.
    const plain = strip_markers(code);
    for (const value of codes) {
      const at = plain.indexOf(value);
      if (at < 0) continue;
      const start = lineNumberAt(plain, at);
      const end = lineNumberAt(plain, at + value.length - 1);
      spans.set(`${start}:${end}`, { start, end });
    }
    const ordered = [...spans.values()].sort((a, b) => b.end - b.start - (a.end - a.start) || a.start - b.start);
    let result = code;
    for (const span of ordered) {
      const lines = result.match(/[^\r\n]*(?:\r\n|\n|\r)|[^\r\n]+$/g) ?? [];
      const inner = lines.slice(span.start - 1, span.end).join('');
      const wrapped = this.wrapBoundary(inner, originOf(block), 'expression', 'medium', 'e');
      result = [...lines.slice(0, span.start - 1), wrapped, ...lines.slice(span.end)].join('');
    }
    return result;
  }

  private enclosingStatementBlock(): Block | null {
    for (let i = this.generationStack.length - 1; i >= 0; i -= 1) {
      if (!this.generationStack[i].outputConnection) return this.generationStack[i];
    }
    return null;
  }

  /** Empty sections whose writes are logged, so a block's changes are found without copying every section. */
  private resetSections(): void {
    this.sectionWrites = [];
    const tracked = <T extends object>(section: SectionName, target: T): T =>
      new Proxy(target, {
        set: (object, key, value) => {
          if (typeof key === 'string' && !(Array.isArray(object) && key === 'length')) {
            this.sectionWrites.push({ section, tag: key, before: (object as Record<string, string | undefined>)[key] });
          }
          return Reflect.set(object, key, value);
        },
      });
    for (const name of k_map_sections) this[name] = tracked(name, Object.create(null) as Record<string, string>);
    for (const name of k_list_sections) this[name] = tracked(name, [] as string[]);
  }

  /** Attributes to `block` every entry that the writes since `mark` left with other code than before them. */
  private attributeChanges(mark: number, block: Block): void {
    const seen = new Set<string>();
    for (let index = mark; index < this.sectionWrites.length; index += 1) {
      const { section, tag, before } = this.sectionWrites[index];
      const key = attributionKey(section, tag);
      if (seen.has(key)) continue;
      seen.add(key);
      const code = (this[section] as unknown as Record<string, string | undefined>)[tag];
      if (code === undefined || code === before) continue;
      const existing = this.attributions.get(key);
      if (existing && existing.code === code) continue;
      this.attributions.set(key, { blockId: block.id, blockType: block.type, code });
    }
  }

  private mapEntries(section: MapSectionName): SectionEntry[] {
    return Object.keys(this[section])
      .sort(compare_tags)
      .map((tag) => {
        const code = this[section][tag];
        return { tag, code, origin: this.originOfEntry(section, tag, code) };
      });
  }

  private listEntries(section: ListSectionName): SectionEntry[] {
    return this[section].map((code, index) => ({
      tag: String(index),
      code,
      origin: this.originOfEntry(section, String(index), code),
    }));
  }
}

function addUnique(section: Record<string, string>, tag: string, code: string): void {
  for (const existing of Object.values(section)) if (existing === code) return;
  section[tag] = code;
}

function attributionKey(section: SectionName, tag: string): string {
  return `${section}\u0000${tag}`;
}

function originOf(block: Block): Origin | null {
  return block.id ? { blockId: block.id, blockType: block.type } : null;
}

function lineNumberAt(text: string, index: number): number {
  let line = 1;
  for (let i = 0; i < index; i += 1) {
    const ch = text.charCodeAt(i);
    if (ch === 10) line += 1;
    else if (ch === 13 && text.charCodeAt(i + 1) !== 10) line += 1;
  }
  return line;
}

/** Blocks generated in a structured workspace: the program blocks, function definitions and hat blocks. */
export function canStandAlone(block: Block): boolean {
  if (k_structure_block_types.has(block.type) || k_function_definition_types.has(block.type)) return true;
  return !block.previousConnection && !block.outputConnection;
}

/** The sketch section a statement block's own lines end up in. */
function statementSection(block: Block): BoundarySection {
  for (let current: Block | null = block; current; current = current.getSurroundParent()) {
    if (k_setup_block_types.has(current.type)) return 'setup';
    if (k_definition_block_types.has(current.type)) return 'definition';
  }
  return 'loop';
}

function insertBlockMarker(block: Block, code: string): string {
  if (!block.id) return code;
  const marker = block_marker(block.id);
  const newline = code.indexOf('\n');
  if (newline > 0) return `${code.slice(0, newline)} ${marker}${code.slice(newline)}`;
  if (code.trim() === '') return code;
  return `${code.replace(/\s+$/, '')} ${marker}\n`;
}

/** The library's final clean-up of generated text. */
function cleanGenerated(text: string): string {
  return text
    .replace(/^\s+\n/, '')
    .replace(/\n\s+$/, '\n')
    .replace(/[ \t]+\n/g, '\n');
}
