/**
 * Block packages in the running editor: their block definitions in Blockly's block table and one
 * generator function per rule for every Arduino generator made afterwards. No script of a package
 * runs: definitions are JSON, generators are templates. Registrations stay for the application's
 * life (projects of other boards still open); only what is enabled changes.
 */
import * as Blockly from 'blockly/core';

import type { BlockDefinition, GeneratorRule } from '../../core/block_packages/declarative_data';
import { RenderBudget } from '../../core/block_packages/declarative_data';
import type { ArduinoGenerator } from '../generator';

const k_fixed_protected = [
  'controls_global_defs_custom', 'controls_setup_custom', 'controls_loop_custom', 'macro_define_custom', 'code_include_custom',
  'code_comment_custom', 'arduino_setup', 'arduino_loop', 'base_setup', 'base_loop', 'serial_setup', 'serial_begin', 'serial_print',
  'serial_println', 'controls_delay', 'variables_declare', 'math_auto_add_or_minus', 'text_char_literal_custom', 'text_char',
];

/** The palette of package colours; a runtime key starts at its FNV-1a hash and moves on while taken. */
const k_palette = ['#0F8F83', '#3B82C4', '#7C5AC7', '#D97706', '#C2417B', '#5A8F29', '#C65D32', '#4F6FB4', '#A34F9C', '#287F9D'];

function fnv1a(text: string): number {
  let hash = 2166136261;
  for (const character of text) {
    hash ^= character.charCodeAt(0);
    hash = Math.imul(hash, 16777619) >>> 0;
  }
  return hash >>> 0;
}

class PackageRuntime {
  private protectedTypes: Set<string> | null = null;
  readonly blockOwners = new Map<string, string>();
  private readonly rules = new Map<string, GeneratorRule>();
  private readonly colours = new Map<string, string>();

  /** The colour of a runtime key, kept once given. */
  colourOf(key: string): string {
    const known = this.colours.get(key);
    if (known) return known;
    const taken = new Set(this.colours.values());
    let index = fnv1a(key) % k_palette.length;
    for (let step = 0; step < k_palette.length && taken.has(k_palette[index]); step += 1) index = (index + 1) % k_palette.length;
    this.colours.set(key, k_palette[index]);
    return k_palette[index];
  }

  private protectedSet(): Set<string> {
    this.protectedTypes ??= new Set([...Object.keys(Blockly.Blocks), ...k_fixed_protected]);
    return this.protectedTypes;
  }

  /** Registers the definitions `entryId` may own; answers the types it registered. */
  registerBlocks(entryId: string, definitions: readonly BlockDefinition[], colour: string): string[] {
    const guarded = this.protectedSet();
    const accepted = definitions.filter((definition) => {
      if (guarded.has(definition.type)) {
        console.warn(`[Extensions] Skipping protected core block override: ${definition.type} (${entryId})`);
        return false;
      }
      const owner = this.blockOwners.get(definition.type);
      if (owner !== undefined && owner !== entryId && !same_package(owner, entryId)) {
        console.warn(`[Extensions] Skipping block type conflict: ${definition.type} stays with ${owner}`);
        return false;
      }
      return true;
    });
    if (accepted.length === 0) {
      console.warn(`[Extensions] No safe block definitions to register for ${entryId}`);
      return [];
    }
    const coloured = accepted.map((definition) => ('style' in definition || 'styleName' in definition ? definition : { colour, ...definition }));
    for (const definition of coloured) delete Blockly.Blocks[definition.type];
    Blockly.common.defineBlocksWithJsonArray(coloured);
    const missing = coloured.filter((definition) => !Blockly.Blocks[definition.type]);
    if (missing.length > 0) throw new Error(`Failed to register block definitions for ${entryId}`);
    for (const definition of coloured) this.blockOwners.set(definition.type, entryId);
    console.info(`[Extensions] Registered blocks for ${entryId}`);
    return coloured.map((definition) => definition.type);
  }

  /** Takes the generator rules of `entryId`; every rule must serve a block the entry owns. */
  registerGenerator(entryId: string, rules: readonly GeneratorRule[]): void {
    const guarded = this.protectedSet();
    for (const rule of rules) {
      if (guarded.has(rule.type)) throw new Error(`zarn-generator may not override protected core block type: ${rule.type}`);
      if (this.blockOwners.get(rule.type) !== entryId) throw new Error(`zarn-generator rule ${rule.type} has no block definition owned by ${entryId}`);
    }
    for (const rule of rules) this.rules.set(rule.type, rule);
  }

  /** Whether a rule generates blocks of `type`. */
  generates(type: string): boolean {
    return this.rules.has(type);
  }

  /** Gives a new generator the functions of every registered rule. */
  install(generator: ArduinoGenerator): void {
    for (const [type, rule] of this.rules) generator.forBlock[type] = (block, gen) => generate(rule, block, gen as ArduinoGenerator);
  }
}

/** Two library entries of one package in different folders: "lib_" ids with the same last part. */
function same_package(a: string, b: string): boolean {
  return a.startsWith('lib_') && b.startsWith('lib_') && a.split('_').at(-1) === b.split('_').at(-1);
}

function generate(rule: GeneratorRule, block: Blockly.Block, gen: ArduinoGenerator): string | [string, number] {
  const budget = new RenderBudget();
  const source = (kind: 'field' | 'value' | 'statement', name: string): string => {
    if (kind === 'field') return String(block.getFieldValue(name) ?? '');
    if (!block.getInput(name)) return '';
    return kind === 'value' ? gen.valueToCode(block, name, gen.ORDER_ATOMIC) : gen.statementToCode(block, name);
  };
  const code = budget.render(rule.template, source);
  const tag = (key: string) => `aux_decl_${rule.type}_${key}`;
  for (const [key, template] of rule.includes) gen.addInclude(tag(key), budget.render(template, source));
  for (const [key, template] of rule.declarations) gen.addDeclaration(tag(key), budget.render(template, source));
  for (const [key, template] of rule.setup) gen.addSetup(tag(key), budget.render(template, source));
  if (rule.kind === 'expression') return [code, rule.order];
  return code.endsWith('\n') ? code : `${code}\n`;
}

let runtime: PackageRuntime | null = null;

/** The one package runtime of the page. */
export function packageRuntime(): PackageRuntime {
  runtime ??= new PackageRuntime();
  return runtime;
}
