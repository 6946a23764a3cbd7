import * as Blockly from 'blockly/core';
import { beforeAll, describe, expect, it } from 'vitest';

import { parse_board_text } from '../../core/board_text/board_text';
import { loadWorkspace, prepareBlocks } from '../arduino';
import { activePinOptions, displayName, firstLabelOf, k_block_types, registerBlockCatalogue, sanitizeDeclarationName, toolboxBlockState, toolboxCategories, toolboxJson, toolboxXml } from './index';
import type { ToolboxBlock } from './index';
import { followReturnType, functionPickerOptions } from './library_patches';

beforeAll(() => {
  prepareBlocks();
  registerBlockCatalogue();
});

const load = (blocks: object[]) => loadWorkspace({ blocks: { languageVersion: 0, blocks } });

describe('block catalogue', () => {
  it('defines all 159 block types and every one can be created headless', () => {
    expect(new Set(k_block_types).size).toBe(159);
    const workspace = new Blockly.Workspace();
    for (const type of k_block_types) expect(() => workspace.newBlock(type), type).not.toThrow();
  });

  it('offers every toolbox entry as a loadable block', () => {
    activePinOptions().activate('arduino:avr:uno');
    for (const fqbn of ['arduino:avr:uno', 'esp32:esp32:esp32c6']) {
      for (const category of toolboxCategories(parse_board_text(fqbn))) {
        if ('custom' in category.contents) continue;
        for (const entry of category.contents.filter((e): e is ToolboxBlock => e.kind === 'block')) {
          const workspace = load([toolboxBlockState(entry)]);
          const block = workspace.getTopBlocks(false)[0];
          for (const [name, value] of Object.entries(entry.fields ?? {})) expect(String(block.getFieldValue(name)), `${entry.type}.${name}`).toBe(String(value));
          for (const name of Object.keys(entry.inputs ?? {})) expect(block.getInputTargetBlock(name)?.isShadow(), `${entry.type}.${name}`).toBe(true);
        }
      }
    }
  });

  it('gives the same toolbox in the library\'s XML and JSON forms', () => {
    const xml = Blockly.utils.xml.textToDom(toolboxXml(parse_board_text('esp32:esp32:esp32c6')));
    const fromXml = Array.from(xml.children, (category) => [category.getAttribute('data-category-id'), category.children.length]);
    const fromJson = (toolboxJson(parse_board_text('esp32:esp32:esp32c6')) as { contents: { toolboxitemid: string; contents?: unknown[] }[] }).contents.map((c) => [
      c.toolboxitemid,
      c.contents?.length ?? 0,
    ]);
    expect(fromJson).toEqual(fromXml);
  });

  it('shows the network category only for Wi-Fi boards and the protocol block only on C5/C6', () => {
    const ids = (fqbn: string) => toolboxCategories(parse_board_text(fqbn)).map((c) => c.id);
    const xml = (fqbn: string, language: 'zh-CN' | 'en-US' = 'zh-CN', extensions = '') => toolboxXml(parse_board_text(fqbn), language, extensions);
    expect(ids('arduino:avr:uno')).not.toContain('network');
    expect(ids('')).not.toContain('network');
    expect(ids('esp32:esp32:esp32h2')).not.toContain('network');
    expect(ids('esp32:esp32:esp32p4')).not.toContain('network');
    expect(ids('esp8266:esp8266:nodemcuv2')).toContain('network');
    expect(ids('esp32:esp32:XIAO_ESP32C6')).toContain('network');
    // The chip is the board's: an option value naming one changes nothing.
    expect(ids('arduino:avr:uno:cpu=esp32')).not.toContain('network');
    expect(xml('esp32:esp32:esp32c3')).not.toContain('wifi_set_protocol');
    expect(xml('esp32:esp32:esp32c5')).toContain('wifi_set_protocol');
    expect(xml('esp32:esp32:XIAO_ESP32C6')).toContain('wifi_set_protocol');
    expect(xml('esp32:esp32:esp32s3:PartitionScheme=esp32c6')).not.toContain('wifi_set_protocol');
    expect(xml('esp32:esp32:esp32c5', 'en-US', '<block type="pkg_x"></block>')).toContain('<category name="Extensions" colour="#0F766E" data-category-id="extensions" expanded="false"><block type="pkg_x"></block></category>');
  });

  it('keeps a pin or variable name the dropdown does not offer', () => {
    activePinOptions().activate('arduino:avr:uno');
    const workspace = load([
      { type: 'board_pin_selector', fields: { PIN: '007' } },
      { type: 'var_ref_custom', fields: { NAME: 'counter' } },
    ]);
    const [pin, ref] = workspace.getTopBlocks(true);
    expect(pin.getFieldValue('PIN')).toBe('007');
    expect(pin.getField('PIN')?.getText()).toBe('007');
    expect(ref.getFieldValue('NAME')).toBe('counter');
    pin.setFieldValue('13', 'PIN');
    expect(pin.getField('PIN')?.getText()).toBe('13 (SCK, LED)');
  });

  it('offers only the undeclared pin for a board without pins', () => {
    activePinOptions().activate('vendor:arch:board');
    expect(activePinOptions().options()).toEqual([['未声明引脚', '__ZARN_PIN_UNDECLARED__']]);
    activePinOptions().activate('arduino:avr:uno');
  });

  it('round-trips the mutations of growing blocks', () => {
    const workspace = load([
      { type: 'controls_switch_custom', extraState: '<mutation cases="2" default="0"></mutation>' },
      { type: 'controls_switch_custom', extraState: '<mutation></mutation>' },
      { type: 'array_declare_1d_custom', extraState: '<mutation items="5"></mutation>' },
      { type: 'array_declare_nd_custom', extraState: '<mutation dims="1"></mutation>' },
      { type: 'array_set_nd_custom', extraState: '<mutation indices="3"></mutation>' },
      { type: 'array_row_literal_custom', extraState: '<mutation items="2"></mutation>' },
    ]);
    const [twoCases, defaults, values, dims, setNd, row] = workspace.getTopBlocks(false);
    expect(twoCases.getInput('CASE_DO1')).toBeTruthy();
    expect(twoCases.getInput('DEFAULT')).toBeNull();
    expect(defaults.getInput('CASE_VAL0')).toBeTruthy();
    expect(defaults.getInput('CASE_VAL1')).toBeNull();
    expect(defaults.getInput('DEFAULT')).toBeTruthy();
    expect(values.getInput('VALUE4')).toBeTruthy();
    expect(dims.getField('DIMVAL1')).toBeTruthy();
    expect(dims.getField('DIMVAL2')).toBeNull();
    expect(setNd.inputList.map((input) => input.name).slice(-2)).toEqual(['IDX2', 'VALUE']);
    expect(row.inputList.at(-1)?.name).toBe('CLOSE');
    expect(Blockly.serialization.blocks.save(values)?.extraState).toBe('<mutation items="5"></mutation>');
  });

  it('adds a typed return to the library function definition', () => {
    const workspace = load([{ type: 'procedures_defreturn', fields: { NAME: 'area', RET_TYPE: 'float' } }]);
    expect(workspace.getTopBlocks(false)[0].getFieldValue('RET_TYPE')).toBe('float');
  });

  it('offers the defined functions in pickers and follows their return type', () => {
    expect(functionPickerOptions(load([]), false)).toEqual([['myFunction', 'myFunction']]);
    const workspace = load([
      { type: 'procedures_defreturn', fields: { NAME: 'area', RET_TYPE: 'float' } },
      { type: 'procedures_defreturn', y: 300, fields: { NAME: 'ok', RET_TYPE: 'bool' } },
      { type: 'procedures_defnoreturn', y: 600, fields: { NAME: 'noise' } },
      { type: 'procedures_callreturn_picker', y: 900, fields: { NAME: 'ok' } },
    ]);
    expect(functionPickerOptions(workspace, true)).toEqual([
      ['area', 'area'],
      ['ok', 'ok'],
    ]);
    expect(functionPickerOptions(workspace, false)).toEqual([['noise', 'noise']]);
    const picker = workspace.getBlocksByType('procedures_callreturn_picker', false)[0];
    followReturnType(picker, 'ok');
    expect(picker.outputConnection?.getCheck()).toEqual(['Boolean']);
    followReturnType(picker, 'area');
    expect(picker.outputConnection?.getCheck()).toEqual(['Number']);
  });

  it('rewrites a declared name as it changes and offers it as a variable', async () => {
    const workspace = new Blockly.Workspace();
    const block = workspace.newBlock('var_declare_custom');
    block.setFieldValue('3 sensor value!', 'NAME');
    await new Promise((resolve) => setTimeout(resolve, 10));
    expect(block.getFieldValue('NAME')).toBe('_3_sensor_value_');
    expect(workspace.getVariableMap().getVariable('_3_sensor_value_')).toBeTruthy();
  });

  it('sanitises declared names', () => {
    expect(sanitizeDeclarationName('3 sensor value!', 'variable')).toBe('_3_sensor_value_');
    expect(sanitizeDeclarationName('温度值', 'variable')).toBe('温度值');
    expect(sanitizeDeclarationName('  ', 'buffer')).toBe('buffer');
  });

  it('names block types for lists', () => {
    expect(displayName('wifi_connect', 'en-US')).toBe('Connect to Wi-Fi');
    expect(displayName('io_pulse_in', 'zh-CN')).toBeNull();
    expect(firstLabelOf('io_pulse_in')).toBe('脉冲长度 (微秒) 管脚 #');
  });
});
