// Every block type of the catalogue, dropped into a workspace with its
// toolbox defaults, generates a sketch that the real avr-gcc compiles for
// the Uno, the Nano and the Mega. Blocks that only exist on ESP32 boards are
// generated and checked for their text.
import * as Blockly from 'blockly/core';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';

import {
  activePinOptions,
  functionCategoryContents,
  k_block_types,
  registerBlockCatalogue,
  toolboxBlockState,
  toolboxCategories,
} from '../../src/blocks/catalogue';
import type { ToolboxBlock } from '../../src/blocks/catalogue';
import { parse_board_text } from '../../src/core/board_text/board_text';
import { strip_markers } from '../../src/core/codegen/markers';
import { familyGenerator, workspaceWith } from '../../src/blocks/families/family_test_support';
import { AvrWorkbench, toolsPresent } from './avr_toolchain';
import type { CompileJob } from './avr_toolchain';

const haveTools = toolsPresent(['arduino-builder', 'avr-gcc']);
const avrBoards = ['arduino:avr:uno', 'arduino:avr:nano:cpu=atmega328', 'arduino:avr:mega:cpu=atmega2560'];
// The toolbox of this board offers every category, the network one included.
const fullToolboxBoard = 'esp32:esp32:esp32c6';

/** Shown only inside mutator dialogs; they never generate code. */
const mutatorItems = new Set([
  'array_values_container',
  'array_values_item',
  'array_rows_container',
  'array_rows_item',
  'array_dims_container',
  'array_dims_item',
  'array_indices_container',
  'array_indices_item',
  'controls_switch_container',
  'controls_switch_case_item',
  'controls_switch_default_item',
]);

/** Generated for ESP32 boards only, with a text the sketch must hold. */
const esp32Only: Record<string, string[]> = {
  wifi_connect: ['#include <WiFi.h>', 'WiFi.begin("MyWiFi", "90817263");', 'WiFi.mode(WIFI_STA);'],
  wifi_wait_until_ready: ['while (WiFi.status() != WL_CONNECTED) {'],
  wifi_local_ip: ['Serial.println(WiFi.localIP().toString());'],
  wifi_get_rssi: ['Serial.println(WiFi.RSSI());'],
  wifi_get_channel: ['Serial.println(WiFi.channel());'],
  wifi_set_protocol: ['#include <esp_wifi.h>', '// Protocol set to Auto (Default)'],
};

type State = Record<string, unknown>;

const numberShadow = (n: number): State => ({ type: 'math_number', fields: { NUM: n } });
const top = (state: State, y: number): State => ({ ...state, x: 0, y });
const inside = (type: string, input: string, child: State, fields: State = {}): State => ({
  type,
  fields,
  inputs: { [input]: { block: child } },
});
const declareVariable = (name: string): State => ({ type: 'var_declare_custom', fields: { NAME: name } });
const printValue = (value: State): State => inside('serial_print', 'MSG', value);

let cachedStates: Map<string, State> | null = null;

/** The toolbox state of every type the toolbox offers (first entry wins). */
function toolboxStates(): Map<string, State> {
  if (cachedStates) return cachedStates;
  const states = new Map<string, State>();
  cachedStates = states;
  const entries: ToolboxBlock[] = [...functionCategoryContents()];
  for (const category of toolboxCategories(parse_board_text(fullToolboxBoard))) {
    if (Array.isArray(category.contents)) {
      for (const entry of category.contents) if (entry.kind === 'block') entries.push(entry);
    }
  }
  for (const entry of entries) if (!states.has(entry.type)) states.set(entry.type, toolboxBlockState(entry));
  return states;
}

function shapeOf(type: string): 'value' | 'statement' | 'top' {
  const workspace = new Blockly.Workspace();
  try {
    const block = workspace.newBlock(type);
    if (block.outputConnection) return 'value';
    return block.previousConnection ? 'statement' : 'top';
  } finally {
    workspace.dispose();
  }
}

/**
 * What a block needs around it to make a whole program: the declarations of
 * the names its defaults refer to, a loop around jumps, a function around
 * returns, a statement around values.
 */
function workspaceFor(type: string, state: State): State[] {
  const fromToolbox = (name: string): State => toolboxStates().get(name) ?? { type: name };
  const shape = shapeOf(type);
  let main: State = shape === 'value' ? printValue(state) : state;
  const context: State[] = [];
  switch (type) {
    case 'var_ref_custom':
    case 'var_set_custom':
      context.push(declareVariable('variable'));
      break;
    case 'math_compound_assign_custom':
    case 'math_incdec_custom':
    case 'math_auto_add_or_minus':
      context.push(declareVariable('item'));
      break;
    case 'var_dynamic_free_custom':
      context.push(fromToolbox('var_dynamic_alloc_custom'));
      break;
    case 'array_get_1d_custom':
    case 'array_set_1d_custom':
    case 'array_length_1d_custom':
      context.push(fromToolbox('array_declare_1d_custom'));
      break;
    case 'array_get_2d_custom':
    case 'array_set_2d_custom':
      context.push(fromToolbox('array_declare_2d_custom'));
      break;
    case 'array_get_3d_custom':
    case 'array_set_3d_custom':
      context.push(fromToolbox('array_declare_3d_custom'));
      break;
    case 'array_get_nd_custom':
    case 'array_set_nd_custom':
      context.push(fromToolbox('array_declare_nd_custom'));
      break;
    case 'array_row_literal_custom':
      main = inside('array_push_row_2d_custom', 'VALUE', state);
      break;
    case 'procedures_callnoreturn_picker':
    case 'procedures_callnoreturn':
      context.push({ type: 'procedures_defnoreturn', fields: { NAME: 'myFunction' } });
      break;
    case 'procedures_callreturn_picker':
    case 'procedures_callreturn':
      context.push({ type: 'procedures_defreturn', fields: { NAME: 'myValue' } });
      break;
    case 'procedures_return_value_custom':
    case 'procedures_return_typed_custom':
    case 'procedures_ifreturn_value_custom':
    case 'procedures_ifreturn':
      main = inside('procedures_defreturn', 'STACK', state, { NAME: 'wrapped' });
      break;
    case 'controls_flow_action_custom':
    case 'controls_flow_statements':
      main = { type: 'controls_repeat_ext', inputs: { TIMES: { shadow: numberShadow(2) }, DO: { block: state } } };
      break;
    case 'controls_goto_custom':
      main = { ...state, next: { block: fromToolbox('controls_label_custom') } };
      break;
    default:
      break;
  }
  return [...context, main].map((block, i) => top(block, i * 1000));
}

function generate(type: string, fqbn: string): string {
  activePinOptions().activate(fqbn);
  const state = toolboxStates().get(type) ?? { type };
  return familyGenerator(parse_board_text(fqbn)).workspaceToCode(workspaceWith(workspaceFor(type, state)));
}

describe('block sketches', () => {
  beforeAll(() => registerBlockCatalogue());

  const types = (): string[] => {
    const all = new Set([...k_block_types, ...toolboxStates().keys()]);
    return [...all].filter((type) => !mutatorItems.has(type)).sort();
  };

  it('covers every block type of the catalogue', () => {
    registerBlockCatalogue();
    const generated = types();
    for (const type of k_block_types) if (!mutatorItems.has(type)) expect(generated).toContain(type);
    for (const type of generated) expect(familyGenerator().forBlock[type], type).toBeTypeOf('function');
  });

  it.each(Object.entries(esp32Only))('generates %s for ESP32 boards', (type, texts) => {
    const code = strip_markers(generate(type, fullToolboxBoard));
    for (const text of texts) expect(code).toContain(text);
  });

  describe.skipIf(!haveTools)('with the real AVR toolchain', () => {
    const bench = haveTools ? new AvrWorkbench() : null;
    afterAll(() => bench?.dispose());

    // The Uno builds go through arduino-builder as a whole (prototypes, library
    // detection, link). The Nano and the Mega compile each sketch with the
    // command arduino-builder uses for them, without linking, which keeps the
    // matrix within minutes on two cores.
    it.each(avrBoards)('compiles every other block for %s', async (fqbn) => {
      registerBlockCatalogue();
      const jobs: CompileJob[] = types()
        .filter((type) => !(type in esp32Only))
        .map((type) => ({ name: type, fqbn, code: generate(type, fqbn) }));
      const compileOne = (job: CompileJob) =>
        fqbn === avrBoards[0] ? bench!.compile(job) : bench!.compileWithBoardRecipe(job, 'compile-only');
      const failures = (await bench!.compileAll(jobs, undefined, compileOne))
        .filter((result) => !result.ok)
        .map((result) => `${result.job.name} on ${result.job.fqbn}:\n${result.job.code}\n${result.output}`);
      expect(failures.join('\n\n')).toBe('');
      expect(jobs.length).toBeGreaterThan(100);
    });
  });
});
