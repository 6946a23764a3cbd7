/**
 * The block catalogue: every block type of the program as library block
 * definitions, the toolbox, shared dropdown tables, colours and display
 * names. `registerBlockCatalogue()` defines everything (again, when called
 * twice) and works headless in Node; `prepareBlocks()` of ../arduino also
 * gives the library's blocks their messages. `toolboxCategories(board)` lists
 * the toolbox per typed board and `toolboxBlockState(entry)` turns an entry into
 * the block state that dropping it creates. Mutation attributes are listed
 * in ./mutators.ts.
 */
import 'blockly/blocks';
import * as Blockly from 'blockly/core';
import type { Block } from 'blockly/core';

import type { BlockSpec } from './define';
import { blockJson, firstLabel } from './define';
import { k_math_text_blocks } from './definitions/math_text';
import { k_pins_io_blocks } from './definitions/pins_io';
import { k_legacy_structure_blocks, k_structure_logic_blocks } from './definitions/structure_logic';
import { k_time_serial_network_blocks } from './definitions/time_serial_network';
import { k_legacy_variables_blocks, k_variables_arrays_blocks } from './definitions/variables_arrays';
import { fillArrayShadows } from './array_shadows';
import { boardPinField, charField, functionPickerField, sanitizeDeclarationName, variableNameField } from './fields';
import { followReturnType, patchLibraryBlocks } from './library_patches';
import { registerMutators } from './mutators';

export { displayName } from './display_names';
export { activePinOptions, k_undeclared_pin } from './pin_options';
export { sanitizeDeclarationName } from './fields';
export { functionCategoryContents, offersNetwork, toolboxBlockState, toolboxCategories, toolboxJson, toolboxXml } from './toolbox';
export type { Language, ToolboxBlock, ToolboxCategory, ToolboxEntry, ToolboxShadow } from './toolbox';

// Types that older projects hold; defined only when nothing else defines them.
const k_legacy_specs: BlockSpec[] = [
  ...k_legacy_structure_blocks,
  ...k_legacy_variables_blocks,
  ...[...k_time_serial_network_blocks, ...k_math_text_blocks].filter((spec) =>
    ['controls_delay', 'serial_begin', 'serial_println', 'text_char', 'math_auto_add_or_minus'].includes(spec.type),
  ),
];

const k_current_specs: BlockSpec[] = [
  ...k_pins_io_blocks,
  ...k_time_serial_network_blocks,
  ...k_structure_logic_blocks,
  ...k_math_text_blocks,
  ...k_variables_arrays_blocks,
].filter((spec) => !k_legacy_specs.includes(spec));

/** Every block type the program defines (154), current and legacy. */
export const k_block_types: readonly string[] = [...k_current_specs, ...k_legacy_specs].map((spec) => spec.type);

/** The first label of a type's definition: how lists show types without a display name. */
export function firstLabelOf(type: string): string | null {
  const spec = [...k_current_specs, ...k_legacy_specs].find((s) => s.type === type);
  return spec ? firstLabel(spec) : null;
}

function registerField(type: string, fromJson: (options: Record<string, unknown>) => Blockly.Field): void {
  if (Blockly.registry.hasItem(Blockly.registry.Type.FIELD, type)) Blockly.fieldRegistry.unregister(type);
  // The registry only calls fromJson; a factory object serves as the "class".
  const factory = { fromJson: (options: Blockly.FieldConfig) => fromJson(options as Record<string, unknown>) };
  Blockly.fieldRegistry.register(type, factory as unknown as Parameters<typeof Blockly.fieldRegistry.register>[1]);
}

function registerFields(): void {
  registerField('field_zarn_board_pin', () => boardPinField());
  registerField('field_zarn_variable_name', (options) => variableNameField(String(options.value ?? 'variable')));
  registerField('field_zarn_char', (options) => charField(String(options.text ?? 'A')));
  registerField('field_zarn_function_picker', (options) => functionPickerField(options.returns === true));
}

function registerExtension(name: string, fn: (this: Block) => void): void {
  if (Blockly.Extensions.isRegistered(name)) Blockly.Extensions.unregister(name);
  Blockly.Extensions.register(name, fn);
}

function registerExtensions(): void {
  registerExtension('zarn_declaration_name', function (this: Block) {
    const fieldName = this.type === 'variables_declare' ? 'VAR' : 'NAME';
    const fallback = { variables_declare: 'item', var_dynamic_alloc_custom: 'buffer' }[this.type as string] ?? 'variable';
    this.setOnChange((event: Blockly.Events.Abstract) => {
      if (this.isInFlyout || this.workspace.isFlyout) return;
      const ids = (event as { ids?: string[] }).ids ?? [];
      const blockId = (event as { blockId?: string }).blockId;
      if (blockId !== this.id && !ids.includes(this.id)) return;
      const current = String(this.getFieldValue(fieldName) ?? '');
      const name = sanitizeDeclarationName(current, fallback);
      if (name !== current) this.setFieldValue(name, fieldName);
      const variables = this.workspace.getVariableMap();
      if (!variables.getVariable(name)) variables.createVariable(name);
    });
  });
  registerExtension('zarn_array_shadows', function (this: Block) {
    this.setOnChange(() => fillArrayShadows(this));
  });
  registerExtension('zarn_return_type_output_check', function (this: Block) {
    this.setOnChange(() => followReturnType(this, String(this.getFieldValue('NAME') ?? '')));
  });
}

function define(spec: BlockSpec): void {
  const json = blockJson(spec);
  Blockly.Blocks[spec.type] = {
    init(this: Block) {
      this.jsonInit(json);
    },
  };
}

/** Defines every block of the catalogue and patches the library's blocks. Safe to call again. */
export function registerBlockCatalogue(): void {
  registerFields();
  registerExtensions();
  registerMutators();
  for (const spec of k_current_specs) define(spec);
  for (const spec of k_legacy_specs) if (!(spec.type in Blockly.Blocks)) define(spec);
  patchLibraryBlocks();
}
