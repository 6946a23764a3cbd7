// Custom field kinds of the catalogue.

import * as Blockly from 'blockly/core';

import { functionPickerOptions } from './library_patches';
import { activePinOptions } from './pin_options';

type MenuOption = [string, string];

/**
 * A dropdown whose options are computed when it opens and that keeps a stored
 * value it does not offer: a project loaded for another board or before its
 * variables exist must not have its choices silently replaced.
 */
class OpenDropdown extends Blockly.FieldDropdown {
  protected override doClassValidation_(newValue?: string): string | null {
    return typeof newValue === 'string' ? newValue : null;
  }

  protected override doValueUpdate_(newValue: string): void {
    super.doValueUpdate_(newValue);
    // The library keeps showing the previous option when the value is not offered.
    if (!this.getOptions(true).some(([, value]) => value === newValue)) {
      (this as unknown as { selectedOption: MenuOption }).selectedOption = [newValue, newValue];
    }
  }
}

/** The board pin dropdown: options from the active board's pins. */
export function boardPinField(): Blockly.FieldDropdown {
  return new OpenDropdown(() => activePinOptions().options().map(([label, value]): MenuOption => [label || 'Unknown', value || '0']));
}

const k_name_suffixes = ['variable', 'buffer', 'item', 'index', 'value'];

/** Sanitises a declared name: whitespace to underscores, only word characters and CJK ideographs, 48 at most. */
export function sanitizeDeclarationName(text: string, fallback: string): string {
  let name = (text ?? '').trim().replace(/\s+/g, '_');
  name = name.replace(/[^\w\u4e00-\u9fa5]/g, '_');
  if (/^[0-9]/.test(name)) name = `_${name}`;
  name = name.slice(0, 48);
  return name === '' ? fallback : name;
}

/** The workspace a field's block edits: the target workspace when the block sits in a flyout. */
function editedWorkspace(field: Blockly.Field | null): Blockly.Workspace | null {
  const block = field?.getSourceBlock();
  if (!block) return null;
  return block.isInFlyout ? ((block.workspace as Blockly.WorkspaceSvg).targetWorkspace ?? block.workspace) : block.workspace;
}

function variableNameOptions(field: Blockly.FieldDropdown, defaultName: string): MenuOption[] {
  const workspace = editedWorkspace(field);
  const names: string[] = [];
  const add = (name: string, first = false) => {
    if (name === '' || names.includes(name)) return;
    if (first) names.unshift(name);
    else names.push(name);
  };
  for (const variable of workspace?.getVariableMap().getAllVariables() ?? []) add(sanitizeDeclarationName(variable.getName(), 'variable'));
  for (const name of k_name_suffixes) add(name);
  add(defaultName, true);
  const current = field.getValue();
  if (typeof current === 'string') add(current, true);
  return names.map((name) => [name, name]);
}

/** The variable-name dropdown: every workspace variable plus the usual names. */
export function variableNameField(defaultName: string): Blockly.FieldDropdown {
  let field: Blockly.FieldDropdown;
  // The generator needs the field itself to read its block and current value.
  const generator = () => (field ? variableNameOptions(field, defaultName) : [[defaultName, defaultName]] as MenuOption[]);
  field = new OpenDropdown(generator);
  field.setValue(defaultName);
  return field;
}

/** A text field that keeps only its first character and falls back to "A". */
export function charField(initial: string): Blockly.FieldTextInput {
  return new Blockly.FieldTextInput(initial, (text: string) => {
    const first = Array.from(text ?? '')[0];
    return first === undefined ? 'A' : first;
  });
}

/** A function picker: the workspace's defined functions of one kind (the target workspace in flyouts). */
export function functionPickerField(returns: boolean): Blockly.FieldDropdown {
  let field: Blockly.FieldDropdown | null = null;
  field = new OpenDropdown(() => functionPickerOptions(editedWorkspace(field), returns));
  return field;
}
