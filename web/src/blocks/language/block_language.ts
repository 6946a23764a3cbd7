/**
 * The block language, chosen apart from the interface language: the
 * library's message table of that language with the program's overrides,
 * and, for English, every label, tooltip and dropdown caption of the
 * program's (Chinese) block definitions looked up in the block dictionary.
 */
import * as Blockly from 'blockly/core';
import * as english from 'blockly/msg/en';
import * as chinese from 'blockly/msg/zh-hans';

import type { UiLocale } from '../../core/locale/locale';
import { k_block_dictionary } from './dictionary';

let current: UiLocale = 'zh-CN';

const k_sorted_keys = Object.keys(k_block_dictionary).sort((a, b) => b.length - a.length);

const k_overrides: Record<UiLocale, Record<string, string>> = {
  'zh-CN': {
    PROCEDURES_DEFNORETURN_TITLE: '定义函数',
    PROCEDURES_DEFRETURN_TITLE: '定义函数',
    PROCEDURES_DEFNORETURN_PROCEDURE: 'myFunction',
    PROCEDURES_DEFRETURN_PROCEDURE: 'myFunction',
    PROCEDURES_DEFNORETURN_DO: '执行',
    PROCEDURES_DEFRETURN_DO: '执行',
    PROCEDURES_DEFRETURN_RETURN: '返回',
    PROCEDURES_BEFORE_PARAMS: '参数',
    PROCEDURES_IFRETURN_WARNING: '“如果返回”只能在函数定义中使用',
  },
  'en-US': {
    PROCEDURES_DEFNORETURN_TITLE: 'define function',
    PROCEDURES_DEFRETURN_TITLE: 'define function',
    PROCEDURES_DEFNORETURN_PROCEDURE: 'myFunction',
    PROCEDURES_DEFRETURN_PROCEDURE: 'myFunction',
    PROCEDURES_DEFNORETURN_DO: 'do',
    PROCEDURES_DEFRETURN_DO: 'do',
    PROCEDURES_DEFRETURN_RETURN: 'return',
    PROCEDURES_BEFORE_PARAMS: 'parameters',
    PROCEDURES_IFRETURN_WARNING: '“if return” can only be used inside a function definition',
  },
};

/** A block text in the block language: exact entries first, then dimension labels, then every known part. */
export function translateBlockText(text: string, locale: UiLocale = current): string {
  if (locale !== 'en-US' || typeof text !== 'string' || text === '') return text;
  const exact = k_block_dictionary[text] ?? k_block_dictionary[text.trim()];
  if (exact !== undefined) return exact;
  const dimension = /^第(\d+)维(长度|下标)$/.exec(text.trim());
  if (dimension) return `Dimension ${dimension[1]} ${dimension[2] === '长度' ? 'length' : 'index'}`;
  if (!/[\u3000-\u9fff\uff00-\uffef]/.test(text)) return text;
  let result = text;
  for (const key of k_sorted_keys) if (result.includes(key)) result = result.split(key).join(k_block_dictionary[key]);
  return result;
}

/** The language labels, tooltips and captions are currently built in. */
export function blockLanguage(): UiLocale {
  return current;
}

type Json = Record<string, unknown>;

function translateMessage(message: string): string {
  // Only the text between the %N argument tokens is language.
  return message
    .split(/(%\d+)/)
    .map((segment) => {
      if (/^%\d+$/.test(segment) || segment.trim() === '') return segment;
      const lead = /^\s*/.exec(segment)![0];
      const trail = /\s*$/.exec(segment)![0];
      return lead + translateBlockText(segment.trim()) + trail;
    })
    .join('');
}

function translateArgument(argument: unknown): unknown {
  if (!argument || typeof argument !== 'object') return argument;
  const json = argument as Json;
  if (json.type === 'field_dropdown' && Array.isArray(json.options)) {
    return { ...json, options: json.options.map((option) => translateOption(option)) };
  }
  if (json.type === 'field_label' && typeof json.text === 'string') return { ...json, text: translateBlockText(json.text) };
  return json;
}

function translateOption(option: unknown): unknown {
  if (!Array.isArray(option) || typeof option[0] !== 'string' || option[0] === option[1]) return option;
  return [translateBlockText(option[0]), ...option.slice(1)];
}

function translateJson(json: Json): Json {
  const copy: Json = { ...json };
  for (const [key, value] of Object.entries(json)) {
    if (/^message\d+$/.test(key) && typeof value === 'string') copy[key] = translateMessage(value);
    else if (/^args\d+$/.test(key) && Array.isArray(value)) copy[key] = value.map(translateArgument);
  }
  if (typeof json.tooltip === 'string') copy.tooltip = translateBlockText(json.tooltip);
  return copy;
}

let patched = false;

// Block definitions build their texts in Chinese; the three entry points every text passes through
// translate it while the block language is English. Installed once; Chinese passes unchanged.
function installTranslation(): void {
  if (patched) return;
  patched = true;
  const block = Blockly.Block.prototype as unknown as Record<string, (...args: unknown[]) => unknown>;
  const jsonInit = block.jsonInit;
  block.jsonInit = function (this: unknown, json: unknown) {
    return jsonInit.call(this, current === 'en-US' && json && typeof json === 'object' ? translateJson(json as Json) : json);
  };
  const setTooltip = block.setTooltip;
  block.setTooltip = function (this: unknown, tip: unknown) {
    if (current === 'en-US' && typeof tip === 'string') tip = translateBlockText(tip);
    else if (current === 'en-US' && typeof tip === 'function') {
      const compute = tip as (this: unknown) => string;
      tip = function (this: unknown) {
        return translateBlockText(compute.call(this));
      };
    }
    return setTooltip.call(this, tip);
  };
  const input = Blockly.Input.prototype as unknown as Record<string, (...args: unknown[]) => unknown>;
  const appendField = input.appendField;
  input.appendField = function (this: unknown, field: unknown, name?: unknown) {
    return appendField.call(this, current === 'en-US' && typeof field === 'string' ? translateBlockText(field) : field, name);
  };
  const dropdown = Blockly.FieldDropdown.prototype as unknown as Record<string, (...args: unknown[]) => unknown>;
  const getOptions = dropdown.getOptions;
  dropdown.getOptions = function (this: unknown, ...args: unknown[]) {
    const options = getOptions.apply(this, args) as unknown[];
    return current === 'en-US' ? options.map(translateOption) : options;
  };
}

/** Installs the library's messages of the language with the overrides; later blocks are built in it. */
export function applyBlockLanguage(locale: UiLocale): void {
  installTranslation();
  current = locale;
  const table = (locale === 'en-US' ? english : chinese) as unknown as Record<string, string>;
  Blockly.setLocale({ ...table, ...k_overrides[locale] });
}
