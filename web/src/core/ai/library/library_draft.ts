// The block library an agent drafts: declarative block definitions with one generator rule each,
// their documentation and optional Arduino sources, merged segment by segment. A failing segment
// leaves the draft as it was.
import { check_declarative_structure, parse_block_definitions, parse_generator_document } from '../../block_packages/declarative_data';

export interface LibraryRuleInput {
  type: string;
  kind: 'statement' | 'expression';
  template: string;
  order?: number;
  includes?: Record<string, string>;
  declarations?: Record<string, string>;
  setup?: Record<string, string>;
}

export interface LibraryBlock {
  definition: Record<string, unknown> & { type: string };
  generator: LibraryRuleInput;
  documentation: Record<string, unknown> & { description: string };
  sample?: { fields?: Record<string, unknown>; values?: Record<string, unknown> };
}

/** What a revision was copied from. */
export interface LibraryOrigin {
  packageId: string;
  version: string;
  contentSha256: string;
  /** The old LICENSE text and its SPDX id. */
  license: string;
  licenseId: string;
}

export interface LibraryDraft {
  id: string;
  origin?: LibraryOrigin;
  name: string;
  description: string;
  readme: string;
  version: string;
  blocks: LibraryBlock[];
  /** Source path to text, each stored with a final line break. */
  files: Record<string, string>;
}

export const k_draft_needs_object = '库草稿参数需要对象';
export const k_private_placeholder = '库文件不能包含工程私密值占位符，请使用可编辑参数';
export const k_segment_blocks = '每段最多8个积木';
export const k_segment_files = '每段最多8个源文件';
export const k_block_parts = '每个积木需要 definition、generator、documentation';
export const k_rule_type_mismatch = '生成规则与积木 type 不一致';
export const k_rule_kinds =
  'generator.kind 只能是 "statement"（语句积木）或 "expression"（有返回值的积木）；value、number、output 都不是 kind，值积木请在 definition.output 声明输出类型';
export const k_rule_entries = 'includes、declarations、setup 必须是“键: C++文本”的对象，例如 includes:{header:"#include <MyLibrary.h>"}';
export const k_expression_needs_output = '表达式积木需要 definition.output，语句积木不能声明 output';
export const k_not_declarative = '新库只支持声明式积木，不支持执行脚本、扩展或 mutator';
export const k_source_path = '源文件仅允许 src/ 下的 .h/.hpp/.c/.cpp 文件';
export const k_case_conflict = 'Windows 文件名大小写冲突';
export const k_draft_too_large = '库草稿超过本次上限：24积木、16源文件、240KB文本';
export const k_bad_version = '版本需要 SemVer，例如 0.1.0';
const k_bad_text = '不能为空或过长';

const k_source_pattern = /^src\/[A-Za-z][A-Za-z0-9_]{0,80}\.(h|hpp|c|cpp)$/;
const k_semver = /^\d+\.\d+\.\d+(?:-[a-zA-Z0-9.-]+)?$/;
const k_forbidden_keys = new Set(['extensions', 'mutator', 'style', 'onchange', '__proto__', 'constructor', 'prototype']);
const k_max_blocks = 24;
const k_max_files = 16;
const k_max_source_chars = 48_000;
const k_max_draft_chars = 240_000;

/** A new draft whose id is "zarn_ai_" and the first 12 hex digits of `uuid`. */
export function new_library_draft(uuid: string): LibraryDraft {
  return { id: `zarn_ai_${uuid.replace(/-/g, '').slice(0, 12).toLowerCase()}`, name: '', description: '', readme: '', version: '0.1.0', blocks: [], files: {} };
}

function is_object(value: unknown): value is Record<string, unknown> {
  return typeof value === 'object' && value !== null && !Array.isArray(value);
}

function bounded_text(value: unknown, label: string, max: number, required: boolean): string {
  if (typeof value !== 'string' || value.trim().length > max || (required && value.trim() === '')) throw new Error(`${label}${k_bad_text}`);
  return value.trim();
}

function has_forbidden_key(value: unknown): boolean {
  if (Array.isArray(value)) return value.some(has_forbidden_key);
  if (!is_object(value)) return false;
  return Object.entries(value).some(([key, inner]) => k_forbidden_keys.has(key) || has_forbidden_key(inner));
}

function entry_texts(value: unknown): boolean {
  return value === undefined || (is_object(value) && Object.values(value).every((text) => typeof text === 'string'));
}

function checked_block(id: string, value: unknown): LibraryBlock {
  if (!is_object(value) || !is_object(value.definition) || !is_object(value.generator) || !is_object(value.documentation)) throw new Error(k_block_parts);
  if (has_forbidden_key(value)) throw new Error(k_not_declarative);
  const definition = value.definition;
  const rule = value.generator;
  const type = definition.type;
  if (typeof type !== 'string' || !new RegExp(`^${id}_[A-Za-z][A-Za-z0-9_]{0,60}$`).test(type)) throw new Error(`积木 type 必须使用 ${id}_ 前缀`);
  if (rule.type !== type) throw new Error(k_rule_type_mismatch);
  if (rule.kind !== 'statement' && rule.kind !== 'expression') throw new Error(k_rule_kinds);
  if (![rule.includes, rule.declarations, rule.setup].every(entry_texts)) throw new Error(k_rule_entries);
  if ((rule.kind === 'expression') !== (definition.output !== undefined)) throw new Error(k_expression_needs_output);
  // The loader's own checks, as the installed library will meet them.
  parse_block_definitions(JSON.stringify([definition]));
  check_declarative_structure(definition, 'definition', 'block definition');
  parse_generator_document(JSON.stringify({ schema: 'zarn-generator', version: 1, rules: [rule] }));
  const documentation = value.documentation;
  bounded_text(documentation.description, '积木用途', 2000, true);
  const sample = value.sample;
  return {
    definition: definition as LibraryBlock['definition'],
    generator: rule as unknown as LibraryRuleInput,
    documentation: documentation as LibraryBlock['documentation'],
    ...(is_object(sample) ? { sample: sample as LibraryBlock['sample'] } : {}),
  };
}

/** Refuses a draft over its totals or with two source paths that differ only in letter case. */
export function check_draft_totals(draft: LibraryDraft): void {
  const paths = Object.keys(draft.files);
  if (draft.blocks.length > k_max_blocks || paths.length > k_max_files || JSON.stringify(draft).length > k_max_draft_chars) throw new Error(k_draft_too_large);
  if (new Set(paths.map((path) => path.toLowerCase())).size !== paths.length) throw new Error(k_case_conflict);
}

/** The draft with one `stage_library` segment merged in. */
export function stage_library_segment(draft: LibraryDraft, args: unknown): LibraryDraft {
  if (!is_object(args)) throw new Error(k_draft_needs_object);
  if (JSON.stringify(args).includes('__ZARN_PRIVATE_')) throw new Error(k_private_placeholder);
  const next: LibraryDraft = args.reset === true ? new_library_draft('') : structuredClone(draft);
  next.id = draft.id;
  if (draft.origin) next.origin = draft.origin;
  if (args.name !== undefined) next.name = bounded_text(args.name, 'name', 2000, true);
  if (args.description !== undefined) next.description = bounded_text(args.description, 'description', 2000, true);
  if (args.readme !== undefined) next.readme = bounded_text(args.readme, 'readme', 16_000, false);
  if (args.version !== undefined) {
    if (typeof args.version !== 'string' || !k_semver.test(args.version)) throw new Error(k_bad_version);
    next.version = args.version;
  }
  const blocks = args.blocks ?? [];
  if (!Array.isArray(blocks)) throw new Error(k_block_parts);
  if (blocks.length > 8) throw new Error(k_segment_blocks);
  for (const block of blocks.map((value) => checked_block(draft.id, value))) {
    const at = next.blocks.findIndex((known) => known.definition.type === block.definition.type);
    if (at >= 0) next.blocks[at] = block;
    else next.blocks.push(block);
  }
  const files = args.files ?? [];
  if (!Array.isArray(files)) throw new Error(k_source_path);
  if (files.length > 8) throw new Error(k_segment_files);
  for (const file of files) {
    if (!is_object(file) || typeof file.path !== 'string' || !k_source_pattern.test(file.path)) throw new Error(k_source_path);
    if (file.content === null) {
      delete next.files[file.path];
      continue;
    }
    if (typeof file.content !== 'string' || file.content.length > k_max_source_chars) throw new Error(`${file.path}${k_bad_text}`);
    next.files[file.path] = file.content.endsWith('\n') ? file.content : `${file.content}\n`;
  }
  check_draft_totals(next);
  return next;
}

/** The summary of a draft as the model sees it after each segment. */
export function draft_summary(draft: LibraryDraft) {
  return { id: draft.id, name: draft.name, types: draft.blocks.map((block) => block.definition.type), files: Object.keys(draft.files).sort() };
}

const k_page_chars = 10_000;

/** One block of the draft, one page of a source file, or the draft's summary. */
export function read_library_draft(draft: LibraryDraft, args: Record<string, unknown>, offset: number) {
  if (typeof args.type === 'string') {
    const block = draft.blocks.find((known) => known.definition.type === args.type);
    if (!block) throw new Error(`库草稿中没有积木：${args.type}`);
    return block;
  }
  if (typeof args.path === 'string') {
    const text = draft.files[args.path];
    if (text === undefined) throw new Error(`库草稿中没有源文件：${args.path}`);
    const characters = [...text];
    if (offset > characters.length) throw new Error('源码分页超出范围');
    const next = offset + k_page_chars;
    return { path: args.path, content: characters.slice(offset, next).join(''), nextOffset: next < characters.length ? next : null };
  }
  return { ...draft_summary(draft), version: draft.version, description: draft.description };
}
