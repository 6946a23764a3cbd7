/**
 * Block packages in the running editor: their block definitions in Blockly's block table and one
 * generator function per rule for every Arduino generator made afterwards. No script of a package
 * runs: definitions are JSON, generators are templates. Registrations stay for the application's
 * life (projects of other boards still open); only what is enabled changes.
 */
import * as Blockly from 'blockly/core';

import type { BlockDefinition, GeneratorRule } from '../../core/block_packages/declarative_data';
import { RenderBudget } from '../../core/block_packages/declarative_data';
import type { LiveOptions, ShadowField, VariableField } from '../../core/block_packages/definition_normalise';
import { is_shadow_type, may_take_ownership, normalise_colour, normalise_definitions, usable_colour } from '../../core/block_packages/definition_normalise';
import { builtin_pins } from '../../core/boards/builtin_pins';
import { k_undeclared_pin, k_undeclared_pin_label } from '../../core/boards/pin_registry';
import { activePinOptions } from '../catalogue';
import type { ArduinoGenerator } from '../generator';

/** The loader's version tag: logged at start and in its error lines. */
export const k_loader_tag = 'zarn-ext-compat-2026-02-27c';

const k_fixed_protected = [
  'controls_global_defs_custom', 'controls_setup_custom', 'controls_loop_custom', 'macro_define_custom', 'code_include_custom',
  'code_comment_custom', 'arduino_setup', 'arduino_loop', 'base_setup', 'base_loop', 'serial_setup', 'serial_begin', 'serial_print',
  'serial_println', 'controls_delay', 'variables_declare', 'math_auto_add_or_minus', 'text_char_literal_custom', 'text_char',
];

/** The palette of package colours; a runtime key starts at its FNV-1a hash and moves on while taken. */
const k_palette = ['#0F8F83', '#3B82C4', '#7C5AC7', '#D97706', '#C2417B', '#5A8F29', '#C65D32', '#4F6FB4', '#A34F9C', '#287F9D'];

/** FNV-1a over the text's characters, one outside the BMP counted by its first half. */
function fnv1a(text: string): number {
  let hash = 2166136261;
  // By index: a string iterator costs the engine far more per character.
  for (let index = 0; index < text.length; index += 1) {
    const code = text.charCodeAt(index);
    hash ^= code;
    hash = Math.imul(hash, 16777619) >>> 0;
    if (code >= 0xd800 && code <= 0xdbff && (text.charCodeAt(index + 1) & 0xfc00) === 0xdc00) index += 1;
  }
  return hash >>> 0;
}

/** The board a package was loaded for: its pin placeholders fall back to it while no board is active. */
export interface BoardIdentity {
  fqbn: string;
  packageId?: string;
  isCustom?: boolean;
}

const k_pin_placeholders: Record<string, 'digital' | 'analog' | 'pwm'> = {
  '${board.digitalPins}': 'digital',
  '${board.analogPins}': 'analog',
  '${board.pwmPins}': 'pwm',
};

function live_pins(kind: 'digital' | 'analog' | 'pwm', board: BoardIdentity): LiveOptions {
  return () => {
    const registry = activePinOptions().registry;
    const active = registry.getActiveIdentity();
    const identity = active.fqbn ? active : board;
    if (!identity.fqbn) return [[k_undeclared_pin_label, k_undeclared_pin]];
    return registry.resolveCapability(identity, kind, builtin_pins(identity.fqbn).map((pin) => [pin.label, pin.value]));
  };
}

type BlockInit = { init?: (this: Blockly.Block) => void };

/** What a package block shows when its definition cannot build it. */
function show_fallback(block: Blockly.Block, owner: string): void {
  for (const input of [...block.inputList]) block.removeInput(input.name, true);
  block.appendDummyInput().appendField(`[${block.type}]`);
  block.setColour(180);
  block.setTooltip(`兼容回退积木 (${owner}): ${block.type}`);
  block.setHelpUrl('');
}

/** Definitions already made safe: a toolbox naming their type again leaves them be. */
const k_guarded = new WeakSet<object>();

/**
 * A package definition that cannot fail the workspace: JSON is applied by the library's initialiser,
 * and a definition without one, or one that fails, gives the fallback block.
 */
function guarded_definition(definition: BlockDefinition | BlockInit, owner: string, colour: (type: string) => string | undefined): BlockInit {
  const json = 'type' in definition && typeof definition.type === 'string' ? (definition as BlockDefinition) : null;
  const init = json ? function (this: Blockly.Block) { this.jsonInit(json); } : (definition as BlockInit).init;
  const guard = {
    init(this: Blockly.Block) {
      if (typeof init !== 'function') return show_fallback(this, owner);
      try {
        init.call(this);
      } catch (error) {
        console.warn(`[Extensions] Block ${this.type} of ${owner} failed to build; showing its fallback`, error);
        return show_fallback(this, owner);
      }
      const visual = colour(this.type);
      try {
        if (visual) this.setColour(visual);
      } catch {
        // A colour the library cannot read leaves the block in the colour of its definition.
      }
    },
  };
  // A JSON definition needs nothing besides its guarded initialiser (and spreading an empty object
  // into it costs the engine a slow copy).
  const safe: BlockInit = json ? guard : { ...definition, init: guard.init };
  k_guarded.add(safe);
  return safe;
}

function register_compat_fields(): void {
  if (!Blockly.registry.hasItem(Blockly.registry.Type.FIELD, 'field_colour')) {
    Blockly.fieldRegistry.register('field_colour', CompatColourField as unknown as Parameters<typeof Blockly.fieldRegistry.register>[1]);
  }
}

/** A colour kept as text where the editor has no colour field. */
class CompatColourField extends Blockly.FieldTextInput {
  static override fromJson(options: Record<string, unknown>): CompatColourField {
    const field = new CompatColourField(normalise_colour(options.colour ?? '#ffffff'));
    field.setSpellcheck(false);
    return field;
  }
}

class PackageRuntime {
  private protectedTypes: Set<string> | null = null;
  readonly blockOwners = new Map<string, string>();
  private readonly generatorOwners = new Map<string, string>();
  private readonly rules = new Map<string, GeneratorRule>();
  private readonly colours = new Map<string, string>();
  /** Per package block type, the fields that became value inputs and how their shadows hold the value. */
  readonly shadowFields = new Map<string, Map<string, ShadowField>>();
  readonly variableFields = new Map<string, Map<string, VariableField>>();
  private readonly shadowModes = new Map<string, 'dropdown' | 'number'>();
  /** The colour each package block type is drawn in. */
  private readonly visualColours = new Map<string, string>();
  private readonly visualColour = (type: string) => this.visualColours.get(type);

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

  /**
   * The types defined before the first package, and the fixed list. No package can replace them (no
   * package code runs and their definitions are filtered out), so none is restored: the editor's own
   * re-registration, on a language switch, stays in place.
   */
  private protectedSet(): Set<string> {
    if (this.protectedTypes) return this.protectedTypes;
    this.protectedTypes = new Set(k_fixed_protected);
    for (const type in Blockly.Blocks) {
      if (typeof (Blockly.Blocks[type] as BlockInit | undefined)?.init === 'function') this.protectedTypes.add(type);
    }
    return this.protectedTypes;
  }

  isProtected(type: string): boolean {
    // The set first: it decides for nearly every type.
    return this.protectedSet().has(type) && !is_shadow_type(type);
  }

  /** Registers the definitions `entryId` may own; answers the types it registered. */
  registerBlocks(entryId: string, definitions: readonly BlockDefinition[], colour: string, board: BoardIdentity = { fqbn: '' }): string[] {
    try {
      return this.defineBlocks(entryId, definitions, colour, board);
    } catch (error) {
      console.error(`[Extensions ${k_loader_tag}] Rejected extension blocks for ${entryId}`, error);
      throw error;
    }
  }

  private defineBlocks(entryId: string, definitions: readonly BlockDefinition[], colour: string, board: BoardIdentity): string[] {
    const guarded = this.protectedSet();
    register_compat_fields();
    const normalised = normalise_definitions(
      definitions,
      {
        colour,
        liveOptions: (placeholder) => (k_pin_placeholders[placeholder] ? live_pins(k_pin_placeholders[placeholder], board) : null),
        isProtected: (type) => this.isProtected(type),
        knowsField: (type) => Blockly.registry.hasItem(Blockly.registry.Type.FIELD, type),
        hasColourField: Blockly.registry.hasItem(Blockly.registry.Type.FIELD, 'field_colour'),
      },
    );
    normalised.shadowModes.forEach((mode, type) => this.shadowModes.set(type, mode));
    if (normalised.definitions.length === 0) throw new Error(`block.json has no valid block definitions for ${entryId}`);
    register_fallback_extensions(normalised.definitions);
    for (let index = 0; index < definitions.length; index += 1) {
      const type = definitions[index].type;
      if (guarded.has(type)) console.warn(`[Extensions] Skipping protected core block override: ${type} (${entryId})`);
    }
    // Loops by index: most packages load while the engine still interprets this code, where an
    // iterator costs far more.
    const accepted: BlockDefinition[] = [];
    let packageTypes = 0;
    for (let index = 0; index < normalised.definitions.length; index += 1) {
      const definition = normalised.definitions[index];
      if (!is_shadow_type(definition.type)) {
        const owner = this.blockOwners.get(definition.type);
        if (!may_take_ownership(entryId, owner)) {
          console.warn(`[Extensions] Skipping block type conflict: ${definition.type} stays with ${owner}`);
          continue;
        }
        if (owner !== undefined && owner !== entryId) console.info(`[Extensions] Replacing block type owner: ${definition.type} ${owner} -> ${entryId}`);
        packageTypes += 1;
      }
      accepted.push(definition);
    }
    if (packageTypes === 0) {
      console.warn(`[Extensions] No safe block definitions to register for ${entryId}`);
      return [];
    }
    // Each definition is applied by the library's own JSON initialiser, inside the guard that shows the
    // fallback block when it cannot build.
    const registered: string[] = [];
    for (let index = 0; index < accepted.length; index += 1) {
      const definition = accepted[index];
      if (is_shadow_type(definition.type)) {
        Blockly.Blocks[definition.type] = { init(this: Blockly.Block) { this.jsonInit(definition); } };
        continue;
      }
      registered.push(definition.type);
      Blockly.Blocks[definition.type] = guarded_definition(definition, entryId, this.visualColour);
      this.blockOwners.set(definition.type, entryId);
      this.visualColours.set(definition.type, usable_colour(definition.colour) ? definition.colour : colour);
      const shadows = normalised.shadowFields.get(definition.type);
      if (shadows) this.shadowFields.set(definition.type, shadows);
      else this.shadowFields.delete(definition.type);
      const variables = normalised.variableFields.get(definition.type);
      if (variables) this.variableFields.set(definition.type, variables);
    }
    console.info(`[Extensions] Registered blocks for ${entryId}`);
    return registered;
  }

  /** A package type a toolbox names gets safe creation and, when it has none, an owner. */
  takeToolboxType(type: string, entryId: string): void {
    const definition = Blockly.Blocks[type] as BlockInit | undefined;
    if (is_shadow_type(type) || this.isProtected(type) || !definition || k_guarded.has(definition)) return;
    if (typeof definition.init !== 'function') console.info(`[Extensions] Replacing a definition without initialiser by the fallback block: ${type}`);
    const owner = this.blockOwners.get(type) ?? entryId;
    this.blockOwners.set(type, owner);
    Blockly.Blocks[type] = guarded_definition(definition, owner, this.visualColour);
  }

  /** The package blocks of a toolbox take the colour of their category, else keep theirs, else the package's. */
  applyToolboxColours(colours: ReadonlyMap<string, string | null>, entryColour: string): void {
    for (const [type, category] of colours) {
      if (is_shadow_type(type) || this.isProtected(type)) continue;
      this.visualColours.set(type, category ?? this.visualColours.get(type) ?? entryColour);
    }
  }

  /** Takes the generator rules of `entryId`; every rule must serve a block the entry owns. */
  registerGenerator(entryId: string, rules: readonly GeneratorRule[]): void {
    const guarded = this.protectedSet();
    const taken: GeneratorRule[] = [];
    for (const rule of rules) {
      if (guarded.has(rule.type)) throw new Error(`zarn-generator may not override protected core block type: ${rule.type}`);
      if (this.blockOwners.get(rule.type) !== entryId) throw new Error(`zarn-generator rule ${rule.type} has no block definition owned by ${entryId}`);
      const owner = this.generatorOwners.get(rule.type);
      if (!may_take_ownership(entryId, owner)) {
        console.warn(`[Extensions] Skipping declarative generator conflict: ${rule.type} stays with ${owner}`);
        continue;
      }
      taken.push(rule);
    }
    if (taken.length < rules.length) throw new Error(`Only ${taken.length}/${rules.length} zarn-generator rules were registered`);
    for (const rule of taken) {
      this.rules.set(rule.type, rule);
      this.generatorOwners.set(rule.type, entryId);
    }
  }

  /** Whether a rule generates blocks of `type`. */
  generates(type: string): boolean {
    return this.rules.has(type);
  }

  /** Gives a new generator the functions of every registered rule and shadow type. */
  install(generator: ArduinoGenerator): void {
    for (const [type, rule] of this.rules) generator.forBlock[type] = (block, gen) => generate(rule, block, gen as ArduinoGenerator);
    for (const [type, mode] of this.shadowModes) {
      generator.forBlock[type] = (block, gen) => [String(block.getFieldValue(mode === 'dropdown' ? 'VALUE' : 'NUM') ?? ''), (gen as ArduinoGenerator).ORDER_ATOMIC];
    }
  }
}

/** Extensions and mutators a package names that the editor lacks are registered as doing nothing. */
function register_fallback_extensions(definitions: readonly BlockDefinition[]): void {
  const names = new Set<string>();
  for (let index = 0; index < definitions.length; index += 1) {
    const definition = definitions[index];
    if (Array.isArray(definition.extensions)) for (const name of definition.extensions) if (typeof name === 'string') names.add(name);
    if (typeof definition.mutator === 'string') names.add(definition.mutator);
  }
  // Registering apart: the engine compiles that code only for a package that names any.
  if (names.size > 0) register_missing_extensions(names);
}

function register_missing_extensions(names: ReadonlySet<string>): void {
  for (const name of names) {
    if (Blockly.Extensions.isRegistered(name)) continue;
    console.info(`[Extensions] Pre-registering dummy fallback block extension/mutator: ${name}`);
    if (name.includes('mutator')) {
      Blockly.Extensions.registerMutator(name, { mutationToDom: () => Blockly.utils.xml.createElement('mutation'), domToMutation: () => undefined });
    } else {
      Blockly.Extensions.register(name, () => undefined);
    }
  }
}

const k_value_fields = ['VALUE', 'NUM', 'TEXT', 'BOOL', 'COLOR', 'COLOUR', 'VAR'];

function first_field(block: Blockly.Block, names?: readonly string[]): string | null {
  const fields = block.inputList.flatMap((input) => input.fieldRow).filter((field) => field.name);
  const ordered = names ? names.map((name) => fields.find((field) => field.name === name)).filter((field) => field !== undefined) : fields;
  for (const field of ordered) {
    const value = field.getValue();
    if (value !== null && value !== undefined && String(value) !== '') return String(value);
  }
  return null;
}

/**
 * A field's value; a field that became a value input is read from the block plugged into it (its
 * shadow), so templates written for the field keep working.
 */
export function read_field(block: Blockly.Block, name: string): string {
  const direct = block.getFieldValue(name);
  if (direct !== null && direct !== undefined) return String(direct);
  const fields = block.inputList.flatMap((input) => input.fieldRow).filter((field) => field.name);
  const loose = fields.find((field) => field.name?.toLowerCase() === name.toLowerCase());
  if (loose) return String(loose.getValue() ?? '');
  const plugged = block.getInputTargetBlock(name);
  if (plugged) {
    const value = first_field(plugged, k_value_fields) ?? first_field(plugged);
    if (value !== null) return value;
  }
  if (/colou?r/i.test(name)) {
    const colour = fields.find((field) => /colou?r/i.test(field.name ?? ''));
    if (colour) return String(colour.getValue() ?? '');
  }
  return first_field(block) ?? '';
}

function generate(rule: GeneratorRule, block: Blockly.Block, gen: ArduinoGenerator): string | [string, number] {
  const budget = new RenderBudget();
  const source = (kind: 'field' | 'value' | 'statement', name: string): string => {
    if (kind === 'field') return read_field(block, name);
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
